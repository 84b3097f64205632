#pragma once
// Messages for the caller: a text of the module's string table becomes the description of
// the thread's COM error information (interface id IID_IDispatch, no source, no help), and
// the operation returns the HRESULT that goes with it.

#include <windows.h>

#include <initializer_list>
#include <string_view>

namespace pontis {

// Sets text as the thread's error information; returns hr.
HRESULT SetErrorText(std::wstring_view text, HRESULT hr = E_FAIL) noexcept;

// Loads message id, fills its "%s" with values in order, sets it as the thread's error
// information and returns hr (E_FAIL unless the caller names another).
HRESULT ReportMessage(UINT id, std::initializer_list<std::wstring_view> values = {}, HRESULT hr = E_FAIL) noexcept;

}  // namespace pontis
