#include "reporting/CKovrinReportWrapper.h"

namespace pontis {

CKovrinReportWrapper::~CKovrinReportWrapper() {
  if (m_bRunnerStarted && m_spRunner) {
    long stillHeld = 0;
    m_spRunner->ReleaseRunner(&stillHeld);
  }
}

const InterfaceEntryFor<CKovrinReportWrapper>* CKovrinReportWrapper::Interfaces() noexcept {
  static const InterfaceEntryFor<CKovrinReportWrapper> entries[] = {
      Entry<CKovrinReportWrapper, IKovrinReportWrapper>(IID_IKovrinReportWrapper),
      Entry<CKovrinReportWrapper, IKovrinReportWrapper>(IID_IDispatch),
      Entry<CKovrinReportWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
      {nullptr, nullptr},
  };
  return entries;
}

HRESULT CKovrinReportWrapper::FinalConstruct() noexcept {
  if (FAILED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, IID_IRunnerAutomation,
                              m_spRunner.receive_void()))) {
    m_spRunner.reset();
  }
  return S_OK;
}

// Opening the runner's report comes with its own change.
STDMETHODIMP CKovrinReportWrapper::OpenReport(long, long, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }

STDMETHODIMP CKovrinReportWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKovrinReportWrapper});
}

}  // namespace pontis
