#include "support/com/error_info.h"

#include <oaidl.h>
#include <oleauto.h>

#include <string>
#include <utility>

#include "support/com/hresult.h"
#include "support/com/owners.h"
#include "support/module.h"
#include "support/text_format.h"

namespace pontis {
namespace {

// How many calls through the module's interfaces (and nested boundaries) are in progress on
// this thread, whether an enclosing one has set a message, and whether the innermost has.
thread_local int t_depth = 0;
thread_local bool t_enclosingMessage = false;
thread_local bool t_messageSet = false;
// The last message set inside the calls in progress (a reference of its own): a runner or
// host operation called after it may clear or replace the thread's error information, so
// the failing call puts its message back as it returns.
thread_local IErrorInfo* t_message = nullptr;
// The depth of the operation that keeps nested calls apart (CNestedCallsApart); 0: none.
thread_local int t_apartDepth = 0;

void KeepMessage(IErrorInfo* info) noexcept {
  if (info) info->AddRef();
  if (t_message) t_message->Release();
  t_message = info;
}

}  // namespace

CNestedCallsApart::CNestedCallsApart() noexcept : previous_(t_apartDepth) { t_apartDepth = t_depth; }

CNestedCallsApart::~CNestedCallsApart() { t_apartDepth = previous_; }

BoundaryState EnterBoundary() noexcept {
  BoundaryState state{t_enclosingMessage, t_depth > 0 && t_messageSet, false, nullptr};
  if (t_depth > 0 && t_depth == t_apartDepth) {
    // A call of its own, entered while the operation waits: it starts as an outermost call.
    state.apart = true;
    state.outerMessage = std::exchange(t_message, nullptr);
    t_enclosingMessage = false;
  } else {
    t_enclosingMessage = state.enclosingMessage || state.ownMessage;
  }
  ++t_depth;
  t_messageSet = false;
  return state;
}

HRESULT LeaveBoundary(const BoundaryState& state, HRESULT hr) noexcept {
  const bool mine = t_messageSet;
  if (FAILED(hr) && mine && t_message) SetErrorInfo(0, t_message);
  // A message of an enclosing call stays for it, whatever this nested one answers.
  if (FAILED(hr) && !mine && !t_enclosingMessage) SetErrorInfo(0, nullptr);
  --t_depth;
  t_enclosingMessage = state.enclosingMessage;
  if (state.apart) {
    // The operation's own state comes back; nothing of this call's stays with it.
    KeepMessage(nullptr);
    t_message = state.outerMessage;
    t_messageSet = state.ownMessage;
    return hr;
  }
  t_messageSet = t_depth > 0 && (state.ownMessage || mine);
  if (t_depth == 0) KeepMessage(nullptr);
  return hr;
}

HRESULT FailWithoutMessage(HRESULT hr) noexcept {
  if (t_depth == 0 || (!t_messageSet && !t_enclosingMessage)) SetErrorInfo(0, nullptr);
  return hr;
}

HRESULT SetErrorText(std::wstring_view text, HRESULT hr) noexcept {
  t_messageSet = true;
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return hr;
  create->SetGUID(IID_IDispatch);
  try {
    const std::wstring description(text);
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  } catch (...) {
    return hr;
  }
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(IID_IErrorInfo, &info))) {
    SetErrorInfo(0, info.get());
    if (t_depth > 0) KeepMessage(info.get());
  }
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
