/*
 * Attaches error text to the calling thread, where Invoke picks it up through GetErrorInfo; the
 * given hr comes back even when recording fails.
 */
#include "frame/com/error_info.h"

#include <oaidl.h>
#include <oleauto.h>

#include <string>

#include "frame/com/owners.h"
#include "frame/module.h"
#include "support/text_format.h"

namespace pontis {

HRESULT SetErrorText(std::wstring_view text, HRESULT hr) noexcept {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return hr;
  create->SetGUID(IID_IDispatch);
  try {
    // A string_view need not end in a null, which SetDescription relies on; the copy may throw, so
    // it sits inside the try.
    const std::wstring description(text);
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  } catch (...) {
    return hr;
  }
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(IID_IErrorInfo, &info))) SetErrorInfo(0, info.get());
  return hr;
}

HRESULT ReportMessage(UINT id, std::initializer_list<std::wstring_view> values, HRESULT hr) noexcept {
  try {
    return SetErrorText(FormatText(LoadText(id), values), hr);
  } catch (...) {
    return hr;
  }
}

}  // namespace pontis
