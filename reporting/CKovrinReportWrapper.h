#pragma once
// The report opener behind KovrinReportWrapper: a snapshot page's button creates it from
// script and asks it to make the runner show its own report of a run.

#include <windows.h>

#include "Pontis_h.h"
#include "engine/contracts/runner.h"
#include "frame/com/dispatch.h"
#include "frame/com/object.h"
#include "frame/com/owners.h"

namespace pontis {

class CKovrinReportWrapper : public ObjectRoot,
                             public DispatchImpl<IKovrinReportWrapper, &IID_IKovrinReportWrapper>,
                             public ISupportErrorInfo {
 public:
  CKovrinReportWrapper() = default;
  virtual ~CKovrinReportWrapper();
  CKovrinReportWrapper(const CKovrinReportWrapper&) = delete;
  CKovrinReportWrapper& operator=(const CKovrinReportWrapper&) = delete;

  static const InterfaceEntryFor<CKovrinReportWrapper>* Interfaces() noexcept;
  HRESULT FinalConstruct() noexcept;

  // IKovrinReportWrapper
  STDMETHODIMP OpenReport(long nTestId, long nRunId, BSTR bstrFSTestPath, BSTR bstrFSResPath,
                          BSTR bstrCurArcheonServer, BSTR bstrCurArcheonDataBase, BSTR bstrCurArcheonUser,
                          BSTR bstrCurArcheonPassword) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  ComPtr<IRunnerAutomation> m_spRunner;
  bool m_bRunnerStarted = false;
};

}  // namespace pontis
