#include "dialogs/CKELlinkDlgWrapper.h"

#include <commctrl.h>

#include "dialogs/CKELlinkDialog.h"
#include "engine/contracts/rack_objects.h"
#include "engine/trace/call_watch.h"
#include "engine/trace/traced_host.h"
#include "support/operation.h"
#include "support/trace.h"

namespace pontis {

CKELlinkDlgWrapper::CKELlinkDlgWrapper() : m_bTrace(TraceSwitchIsOn()), m_nAnswerGrace(ReadAnswerGraceSeconds()) {}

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
  const auto body = [&]() -> HRESULT {
    RETURN_IF_NULL_OUT(bstrScriptLine);
    *bstrScriptLine = nullptr;
    BSTR line = SysAllocStringLen(m_strScriptLine.data(), static_cast<UINT>(m_strScriptLine.size()));
    RETURN_IF_NULL_ALLOC(line);
    *bstrScriptLine = line;
    return S_OK;
  };
  return RunOperation(m_bTrace, L"GetScriptLine", NoGuard(), NoArguments, body,
                      [&](HRESULT hr) { return SUCCEEDED(hr) ? TraceQuote(m_strScriptLine) : std::wstring(); });
}

STDMETHODIMP CKELlinkDlgWrapper::SetCallType(LinkTypeTag LinkType) {
  return RunOperation(m_bTrace, L"SetCallType", NoGuard(), [&] { return TraceNumber(LinkType); }, [&] {
    m_nCallType = LinkType;
    return S_OK;
  });
}

STDMETHODIMP CKELlinkDlgWrapper::AttachRack(IUnknown* rack) {
  return RunOperation(m_bTrace, L"AttachRack", NoGuard(), [&] { return TraceObject(rack); }, [&] {
    RETURN_HR_IF(E_FAIL, !rack);
    ComPtr<IObjectRack> objectRack;
    m_spRack = nullptr;
    m_spArcheonManager.reset();
    if (SUCCEEDED(QueryObjectRack(rack, &objectRack))) {
      m_spRack = objectRack.get();  // the host's reference keeps it alive
      // The lookups go through a traced view when the wrapper traces; the manager kept is then
      // one too.
      if (m_bTrace) TraceRack(&objectRack);
      ComPtr<IObjectRack> frameRack;
      if (SUCCEEDED(GetRackObject(objectRack.get(), kFrameRack, IID_IObjectRack, &frameRack))) {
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
  return RunOperation(
      m_bTrace, L"ShowDialog", NoGuard(), [&] { return L"call type " + TraceNumber(m_nCallType); },
      [&]() -> HRESULT {
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        // The dialog holds the rack while it is shown; a traced view of it when the wrapper traces.
        ComPtr<IObjectRack> rack(m_spRack);
        if (m_bTrace) TraceRack(&rack);
        CKELlinkDialog dialog(m_spArcheonManager.get(), rack.get(), m_nCallType, m_bTrace, m_nAnswerGrace);
        const INT_PTR end = dialog.DoModal();
        if (end == IDOK) {
          m_strScriptLine = dialog.GetScriptLine();
          return S_OK;
        }
        // -1 also comes when the window could not be made at all: that is a failure, not a
        // refusal of the dialog.
        if (end == IDCANCEL || (end == -1 && dialog.refused())) return S_FALSE;
        return E_FAIL;
      },
      [&](HRESULT) { return L"script line " + TraceQuote(m_strScriptLine); });
}

STDMETHODIMP CKELlinkDlgWrapper::ThirdOperation(long value) {
  return RunOperation(m_bTrace, L"ThirdOperation", NoGuard(), [&] { return TraceNumber(value); },
                      [] { return E_NOTIMPL; });
}

STDMETHODIMP CKELlinkDlgWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKELlinkDlgWrapper, &IID_IKELlinkDlgWrapper2});
}

}  // namespace pontis
