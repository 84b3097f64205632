#include "dialogs/CKELlinkDlgWrapper.h"

namespace pontis {

const InterfaceEntryFor<CKELlinkDlgWrapper>* CKELlinkDlgWrapper::Interfaces() noexcept {
  static const InterfaceEntryFor<CKELlinkDlgWrapper> entries[] = {
      Entry<CKELlinkDlgWrapper, IKELlinkDlgWrapper2>(IID_IKELlinkDlgWrapper2),
      Entry<CKELlinkDlgWrapper, IKELlinkDlgWrapper2>(IID_IDispatch),
      Entry<CKELlinkDlgWrapper, IKELlinkDlgWrapper2>(IID_IKELlinkDlgWrapper),
      Entry<CKELlinkDlgWrapper, IZorShowDialog>(IID_IZorShowDialog),
      Entry<CKELlinkDlgWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
      {nullptr, nullptr},
  };
  return entries;
}

STDMETHODIMP CKELlinkDlgWrapper::GetScriptLine(BSTR* bstrScriptLine) {
  RETURN_IF_NULL_OUT(bstrScriptLine);
  *bstrScriptLine = nullptr;
  BSTR line = SysAllocStringLen(m_strScriptLine.data(), static_cast<UINT>(m_strScriptLine.size()));
  RETURN_IF_NULL_ALLOC(line);
  *bstrScriptLine = line;
  return S_OK;
}

STDMETHODIMP CKELlinkDlgWrapper::SetCallType(LinkTypeTag LinkType) {
  m_nCallType = LinkType;
  return S_OK;
}

STDMETHODIMP CKELlinkDlgWrapper::AttachRack(IUnknown* rack) {
  RETURN_HR_IF(E_FAIL, !rack);
  return ComBoundary([&] {
    ComPtr<IObjectRack> objectRack;
    m_spRack = nullptr;
    m_spArcheonManager.reset();
    if (SUCCEEDED(ComPtr<IUnknown>(rack).query(IID_IObjectRack, &objectRack)) && objectRack) {
      m_spRack = objectRack.get();  // the host's reference keeps it alive
      ComPtr<IObjectRack> frameRack;
      if (SUCCEEDED(m_spRack->GetRackObject(kFrameRack, IID_IObjectRack, frameRack.receive_void())) && frameRack) {
        if (FAILED(frameRack->GetRackObject(kArcheonManager, IID_IArcheonManager,
                                            m_spArcheonManager.receive_void()))) {
          m_spArcheonManager.reset();
        }
      }
    }
    return S_OK;
  });
}

// The authoring dialog comes with its own change.
STDMETHODIMP CKELlinkDlgWrapper::ShowDialog() { return E_NOTIMPL; }

STDMETHODIMP CKELlinkDlgWrapper::ThirdOperation(long) { return E_NOTIMPL; }

STDMETHODIMP CKELlinkDlgWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKELlinkDlgWrapper, &IID_IKELlinkDlgWrapper2});
}

}  // namespace pontis
