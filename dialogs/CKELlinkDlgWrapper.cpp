#include "dialogs/CKELlinkDlgWrapper.h"

#include <commctrl.h>

#include "dialogs/CKELlinkDialog.h"
#include "engine/contracts/rack_objects.h"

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
    if (SUCCEEDED(QueryObjectRack(rack, &objectRack))) {
      m_spRack = objectRack.get();  // the host's reference keeps it alive
      ComPtr<IObjectRack> frameRack;
      if (SUCCEEDED(GetRackObject(m_spRack, kFrameRack, IID_IObjectRack, &frameRack))) {
        GetRackObject(frameRack.get(), kArcheonManager, IID_IArcheonManager, &m_spArcheonManager);
      }
    }
    return S_OK;
  });
}

STDMETHODIMP CKELlinkDlgWrapper::ShowDialog() {
  // The host may let the wrapper go from inside the dialog's modal loop: the wrapper, and with
  // it the module, stays until the dialog has ended and its line is stored.
  const ComPtr<IZorShowDialog> self(static_cast<IZorShowDialog*>(this));
  return ComBoundary([&]() -> HRESULT {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    CKELlinkDialog dialog(m_spArcheonManager.get(), m_spRack, m_nCallType);
    const INT_PTR end = dialog.DoModal();
    if (end == IDOK) {
      m_strScriptLine = dialog.GetScriptLine();
      return S_OK;
    }
    // -1 also comes when the window could not be made at all: that is a failure, not a
    // refusal of the dialog.
    if (end == IDCANCEL || (end == -1 && dialog.refused())) return S_FALSE;
    return E_FAIL;
  });
}

STDMETHODIMP CKELlinkDlgWrapper::ThirdOperation(long) { return E_NOTIMPL; }

STDMETHODIMP CKELlinkDlgWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKELlinkDlgWrapper, &IID_IKELlinkDlgWrapper2});
}

}  // namespace pontis
