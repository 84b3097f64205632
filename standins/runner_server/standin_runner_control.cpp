#include "standins/runner_server/standin_runner_control.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "standins/runner_server/server_process.h"
#include "support/com/hresult.h"

namespace pontis::standins {

namespace {

constexpr wchar_t kOptionPrefix[] = L"option:";
// The call time-out a runner keeps until it is handed one.
constexpr long kRunnerDefaultCallTimeoutMs = 600000;


// Ties the name a client sends to a member of RunnerState. SetValue and GetValue share the row, so
// one new row makes a field both writable and readable.
struct TextField {
  const wchar_t* name;
  std::wstring RunnerState::*field;
};
constexpr TextField kTextFields[] = {
    {L"loaded_addins", &RunnerState::loaded_addins},
    {L"test_addins", &RunnerState::test_addins},
    {L"test_params", &RunnerState::test_params},
    {L"function_params", &RunnerState::function_params},
    {L"function_value", &RunnerState::function_value},
    {L"last_error_text", &RunnerState::last_error_text},
    {L"home_folder", &RunnerState::home_folder},
    {L"archeon_folder", &RunnerState::archeon_folder},
};

struct NumberField {
  const wchar_t* name;
  long RunnerState::*field;
};
constexpr NumberField kNumberFields[] = {
    {L"run_failed", &RunnerState::run_failed},   {L"starting", &RunnerState::starting},
    {L"starting_polls", &RunnerState::starting_polls}, {L"still_held", &RunnerState::still_held},
    {L"window", &RunnerState::window},
};

// Keeps empty parts, so n bars give n + 1 parts: "a||b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::wstring> SplitBars(const std::wstring& text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(L'|', start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// The whole text must be a decimal number: "12" passes, "12x" and "" do not. Leading blanks and a
// sign are accepted, and a number out of range is clamped by wcstol. *value may be written even
// when the result is false.
bool ParseNumber(const std::wstring& text, long* value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  *value = wcstol(text.c_str(), &end, 10);
  return *end == L'\0';
}

bool ParseFlag(const std::wstring& text, bool* value) {
  if (text != L"1" && text != L"0") return false;
  *value = text == L"1";
  return true;
}

// Allocates by length, so an empty text becomes an empty BSTR, not a null one. The caller owns the
// string.
HRESULT OutText(const std::wstring& text, BSTR* out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  RETURN_IF_NULL_ALLOC(*out);
  return S_OK;
}

// A call as the control reports it: OpenTest(C:\x, exp, 0, 0).
std::wstring LogLine(const Call& call) {
  std::wstring line(call.op.begin(), call.op.end());
  line += L'(';
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) line += L", ";
    line += call.args[i];
  }
  return line + L')';
}

}  // namespace

HRESULT StandinRunnerControl::Create(StandinRunner* runner, ITypeInfo* info, REFIID iid, void** object) noexcept {
  return ComBoundary([&]() -> HRESULT {
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    ComPtr<IStandinRunnerControl> control;
    control.attach(new StandinRunnerControl(runner, info));
    return control->QueryInterface(iid, object);
  });
}

StandinRunnerControl::StandinRunnerControl(StandinRunner* runner, ITypeInfo* info)
    : runner_(runner), info_(info) {
  AddRefServerProcess();
}

StandinRunnerControl::~StandinRunnerControl() { ReleaseServerProcess(); }

HRESULT StandinRunnerControl::QueryInterface(REFIID iid, void** object) {
  RETURN_IF_NULL_OUT(object);
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, IID_IStandinRunnerControl)) {
    return E_NOINTERFACE;
  }
  *object = static_cast<IStandinRunnerControl*>(this);
  AddRef();
  return S_OK;
}

ULONG StandinRunnerControl::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG StandinRunnerControl::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const long left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT StandinRunnerControl::GetTypeInfoCount(UINT* count) {
  RETURN_IF_NULL_OUT(count);
  *count = info_ ? 1 : 0;
  return S_OK;
}

HRESULT StandinRunnerControl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  RETURN_IF_NULL_OUT(info);
  *info = nullptr;
  // There is one type info, at index 0; an object made without one reports a count of 0 and
  // refuses names and Invoke.
  RETURN_HR_IF(DISP_E_BADINDEX, index != 0 || !info_);
  info_.copy_to(info);
  return S_OK;
}

HRESULT StandinRunnerControl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  RETURN_HR_IF(E_UNEXPECTED, !info_);
  return DispGetIDsOfNames(info_.get(), names, count, ids);
}

HRESULT StandinRunnerControl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argErr) {
  RETURN_HR_IF(E_UNEXPECTED, !info_);
  // DispInvoke unpacks the arguments as the type info describes them and calls through the vtable
  // of the pointer passed here, so that pointer must be of the interface that info_ describes.
  return DispInvoke(static_cast<IStandinRunnerControl*>(this), info_.get(), id, flags, params, result, excepInfo,
                    argErr);
}

HRESULT StandinRunnerControl::Reset() {
  return ComBoundary([&] {
    runner_->ResetScenario();
    return S_OK;
  });
}

HRESULT StandinRunnerControl::get_Generation(long* generation) {
  RETURN_IF_NULL_OUT(generation);
  *generation = runner_->generation();
  return S_OK;
}

HRESULT StandinRunnerControl::put_Generation(long generation) {
  RETURN_HR_IF(E_INVALIDARG, generation < 1 || generation > 3);
  runner_->set_generation(static_cast<int>(generation));
  return S_OK;
}

// Replaces the whole script of one kind. "A|<null>|" becomes three entries: the text A, no text at
// all, and an empty text.
HRESULT StandinRunnerControl::SetStatus(long kind, BSTR sequence) {
  return ComBoundary([&] {
    std::vector<std::optional<std::wstring>> script;
    for (const std::wstring& entry : SplitBars(BstrText(sequence))) {
      script.push_back(entry == L"<null>" ? std::nullopt : std::optional<std::wstring>(entry));
    }
    runner_->state().status_script[kind] = std::move(script);
    return S_OK;
  });
}

// A std::invalid_argument from the runner is caught here, so the client gets E_INVALIDARG whatever
// ComBoundary makes of other exceptions.
HRESULT StandinRunnerControl::SetResult(BSTR op, long hr, long rc) {
  return ComBoundary([&] {
    try {
      runner_->SetResult(Utf8(BstrText(op)), static_cast<HRESULT>(hr), rc);
    } catch (const std::invalid_argument&) {
      return E_INVALIDARG;
    }
    return S_OK;
  });
}

HRESULT StandinRunnerControl::SetValue(BSTR name, BSTR value) {
  return ComBoundary([&] {
    const std::wstring field = BstrText(name);
    const std::wstring text = BstrText(value);
    RunnerState& state = runner_->state();
    if (field.compare(0, wcslen(kOptionPrefix), kOptionPrefix) == 0) {
      state.options[field.substr(wcslen(kOptionPrefix))] = text;
      return S_OK;
    }
    for (const TextField& f : kTextFields) {
      if (field == f.name) {
        state.*f.field = text;
        return S_OK;
      }
    }
    for (const NumberField& f : kNumberFields) {
      if (field == f.name) {
        long number = 0;
        RETURN_HR_IF(E_INVALIDARG, !ParseNumber(text, &number));
        state.*f.field = number;
        return S_OK;
      }
    }
    bool flag = false;
    if (field == L"app_running" || field == L"show_window") {
      RETURN_HR_IF(E_INVALIDARG, !ParseFlag(text, &flag));
      if (field == L"app_running") {
        runner_->SetAppRunning(flag);
      } else {
        runner_->SetWindowShown(flag);
      }
      return S_OK;
    }
    if (field == L"function_out_args") {
      state.function_out_args = text.empty() ? std::vector<std::wstring>() : SplitBars(text);
      return S_OK;
    }
    if (field == L"end_process_at") return EndProcessAt(text);
    if (field == L"hang_in") return HangIn(text);
    if (field == L"hold_in") return HoldIn(text);
    return E_INVALIDARG;
  });
}

// "OpenTest:2" ends the process in the call at which the log counts two OpenTest calls. Calls
// logged before the fault was set count too, so N is a position in the log, not a number of calls
// from now on.
HRESULT StandinRunnerControl::EndProcessAt(const std::wstring& text) {
  // "OP:N"
  const size_t colon = text.find(L':');
  RETURN_HR_IF(E_INVALIDARG, colon == std::wstring::npos);
  const std::string op = Utf8(text.substr(0, colon));
  long nth = 0;
  RETURN_HR_IF(E_INVALIDARG, !ParseNumber(text.substr(colon + 1), &nth) || nth < 1);
  // The hook captures the runner and not this, since it can outlive the control object that set
  // it.
  StandinRunner* runner = runner_;
  try {
    runner_->OnCall(op, [runner, op, nth](const Call&) {
      // Nothing is released or revoked, as when a runner dies.
      if (runner->log().Count(op) == static_cast<size_t>(nth)) TerminateProcess(GetCurrentProcess(), 9);
    });
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Installs two hooks: one remembers the time-out handed to SetCallTimeout, the other makes the
// first call of the operation sleep that long and then sets its return code to -1. Later calls of
// the operation do not sleep.
HRESULT StandinRunnerControl::HangIn(const std::wstring& text) {
  const std::string op = Utf8(text);
  // Shared by pointer because the hooks run after this method has returned and, for the time-out,
  // one writes what the other reads.
  auto timeout = std::make_shared<long>(kRunnerDefaultCallTimeoutMs);
  auto pending = std::make_shared<bool>(true);
  StandinRunner* runner = runner_;
  try {
    runner_->OnCall("SetCallTimeout", [timeout](const Call& call) {
      long milliseconds = 0;
      // An argument that is not a number leaves the earlier time-out in force.
      if (ParseNumber(call.args[0], &milliseconds)) *timeout = milliseconds;
    });
    runner_->OnCall(op, [runner, op, timeout, pending](const Call&) {
      if (!*pending) {
        // Puts the result back to S_OK and 0 on each call after the first, which also replaces a
        // result the client has set for this operation meanwhile.
        runner->SetResult(op, S_OK, 0);
        return;
      }
      *pending = false;
      // A negative time-out cast to DWORD would be a huge wait, and -1 would be INFINITE, so zero
      // or less means no wait.
      Sleep(*timeout > 0 ? static_cast<DWORD>(*timeout) : 0);
      runner->SetResult(op, S_OK, -1);
    });
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT StandinRunnerControl::HoldIn(const std::wstring& text) {
  // "OP:N:MS"
  const size_t first = text.find(L':');
  const size_t second = first == std::wstring::npos ? std::wstring::npos : text.find(L':', first + 1);
  RETURN_HR_IF(E_INVALIDARG, second == std::wstring::npos);
  const std::string op = Utf8(text.substr(0, first));
  long nth = 0;
  long milliseconds = 0;
  RETURN_HR_IF(E_INVALIDARG, !ParseNumber(text.substr(first + 1, second - first - 1), &nth) || nth < 1);
  RETURN_HR_IF(E_INVALIDARG, !ParseNumber(text.substr(second + 1), &milliseconds) || milliseconds < 0);
  StandinRunner* runner = runner_;
  try {
    runner_->OnCall(op, [runner, op, nth, milliseconds](const Call&) {
      if (runner->log().Count(op) == static_cast<size_t>(nth)) Sleep(static_cast<DWORD>(milliseconds));
    });
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Looks names up in the same order as SetValue. The two faults, "end_process_at" and "hang_in",
// cannot be read back and give E_INVALIDARG.
HRESULT StandinRunnerControl::GetValue(BSTR name, BSTR* value) {
  return ComBoundary([&]() -> HRESULT {
    RETURN_IF_NULL_OUT(value);
    *value = nullptr;
    const std::wstring field = BstrText(name);
    const RunnerState& state = runner_->state();
    if (field.compare(0, wcslen(kOptionPrefix), kOptionPrefix) == 0) {
      auto it = state.options.find(field.substr(wcslen(kOptionPrefix)));
      // An option that was never set reads as an empty text, the same as one set to empty.
      return OutText(it == state.options.end() ? std::wstring() : it->second, value);
    }
    for (const TextField& f : kTextFields) {
      if (field == f.name) return OutText(state.*f.field, value);
    }
    for (const NumberField& f : kNumberFields) {
      if (field == f.name) return OutText(std::to_wstring(state.*f.field), value);
    }
    if (field == L"app_running") return OutText(state.app_running ? L"1" : L"0", value);
    if (field == L"show_window") return OutText(state.show_window ? L"1" : L"0", value);
    if (field == L"function_out_args") {
      std::wstring joined;
      // The reverse of SplitBars: "a" and "b" read as "a|b".
      for (size_t i = 0; i < state.function_out_args.size(); ++i) {
        if (i > 0) joined += L'|';
        joined += state.function_out_args[i];
      }
      return OutText(joined, value);
    }
    return E_INVALIDARG;
  });
}

HRESULT StandinRunnerControl::get_CallLog(BSTR* log) {
  return ComBoundary([&]() -> HRESULT {
    RETURN_IF_NULL_OUT(log);
    *log = nullptr;
    std::wstring text;
    for (const Call& call : runner_->log().calls()) {
      // A log line holds at least its parentheses, so an empty text can only mean the first call.
      if (!text.empty()) text += L"\r\n";
      text += LogLine(call);
    }
    return OutText(text, log);
  });
}

HRESULT StandinRunnerControl::CallCount(BSTR op, long* count) {
  return ComBoundary([&]() -> HRESULT {
    RETURN_IF_NULL_OUT(count);
    *count = static_cast<long>(runner_->log().Count(Utf8(BstrText(op))));
    return S_OK;
  });
}

HRESULT StandinRunnerControl::get_InputChannelTitleAtStart(BSTR* title) {
  return ComBoundary([&]() -> HRESULT {
    RETURN_IF_NULL_OUT(title);
    *title = nullptr;
    return OutText(runner_->state().input_channel_title_at_start, title);
  });
}

// The method runs in the server, so a client in another process gets the server's id, not its own.
HRESULT StandinRunnerControl::get_ProcessId(long* id) {
  RETURN_IF_NULL_OUT(id);
  *id = static_cast<long>(GetCurrentProcessId());
  return S_OK;
}

// This object keeps its hold on the process, so the client can go on using it after the classes
// are revoked.
HRESULT StandinRunnerControl::RevokeClasses() {
  RevokeServerClasses();
  return S_OK;
}

}  // namespace pontis::standins
