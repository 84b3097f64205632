#pragma once
// The dialog wrapper behind KELlinkDlgWrapper: the host shows the authoring dialog through
// it and fetches the composed script line afterwards.

#include <windows.h>

#include <string>

#include "Pontis_h.h"
#include "engine/contracts/host.h"
#include "support/com/dispatch.h"
#include "support/com/object.h"
#include "support/com/owners.h"

namespace pontis {

class CKELlinkDlgWrapper : public ObjectRoot,
                           public DispatchImpl<IKELlinkDlgWrapper2, &IID_IKELlinkDlgWrapper2>,
                           public IZorShowDialog,
                           public ISupportErrorInfo {
 public:
  CKELlinkDlgWrapper();
  virtual ~CKELlinkDlgWrapper() = default;
  CKELlinkDlgWrapper(const CKELlinkDlgWrapper&) = delete;
  CKELlinkDlgWrapper& operator=(const CKELlinkDlgWrapper&) = delete;

  static const InterfaceEntryFor<CKELlinkDlgWrapper>* Interfaces() noexcept;

  // IKELlinkDlgWrapper
  STDMETHODIMP GetScriptLine(BSTR* bstrScriptLine) override;
  // IKELlinkDlgWrapper2
  STDMETHODIMP SetCallType(LinkTypeTag LinkType) override;

  // IZorShowDialog
  STDMETHODIMP AttachRack(IUnknown* rack) override;
  STDMETHODIMP ShowDialog() override;
  STDMETHODIMP ThirdOperation(long) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

 protected:
  std::wstring m_strScriptLine;
  ComPtr<IArcheonManager> m_spArcheonManager;
  // Not owned: the host keeps its rack alive while it uses the wrapper. The dialog takes a
  // reference of its own while it is shown.
  IObjectRack* m_spRack = nullptr;
  long m_nCallType = typeRunTest;
  // The trace switch and the grace of the bound of the dialog's runner calls as they stood when
  // the wrapper was created (support/trace.h, engine/trace/call_watch.h).
  const bool m_bTrace;
  const DWORD m_nAnswerGrace;
};

}  // namespace pontis
