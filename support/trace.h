#pragma once
// The opt-in trace: one line to the debugger output for each call the module makes to the
// runner and the host, and one as each operation of its objects begins and ends. It is off
// unless HKEY_CURRENT_USER\Software\Vantix\Pontis holds a REG_DWORD "Trace" that is not 0
// when an object is created; the object keeps that answer for its life. Lines start with
// "Pontis: ". No password is ever written: the callers put Secret() in its place.
//
// With the switch off nothing is formatted and nothing written: an object that does not
// trace installs no traced views of the runner and the host (engine/trace/traced_*.h),
// and its operations cost one flag test.

#include <oaidl.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pontis {

// Reads the switch; every object asks once, as it is created.
bool TraceSwitchIsOn() noexcept;

// Writes "Pontis: " and line to the debugger output.
void WriteTraceLine(std::wstring_view line) noexcept;

// Argument texts of a line.
std::wstring TraceQuote(std::wstring_view text);  // "text", control characters escaped, long texts cut
std::wstring TraceQuote(const wchar_t* text);     // null: null
std::wstring TraceText(BSTR text);                // a BSTR's text, which may hold nulls; null: ""
std::wstring TraceNumber(long value);
std::wstring TraceVariant(const VARIANT* value);  // by type: text, number, array of values
std::wstring TraceArray(SAFEARRAY* array);        // a script's array of values: [value, ...]
std::wstring TraceIid(REFIID iid);                // {GUID}
std::wstring TraceHresult(HRESULT hr);            // 0x80004005 E_FAIL
// The texts joined by ", ", for an operation's arguments or result.
std::wstring TraceList(std::initializer_list<std::wstring> parts);
// What a call handed back through an out parameter (null pointer: "?").
std::wstring TraceOutText(const BSTR* text);  // a null BSTR: null
template <class Integer>
std::wstring TraceOutNumber(const Integer* value) {
  return value ? TraceNumber(static_cast<long>(*value)) : std::wstring(L"?");
}
std::wstring TraceOutObject(void* const* object);  // object, or null
std::wstring TraceObject(const IUnknown* object);  // object, or null
// Where a password stands.
inline std::wstring TraceSecret() { return L"***"; }
// The arguments' text of a call or an operation that has none.
inline std::wstring NoArguments() { return std::wstring(); }

// One call to the runner or the host: made before the call, with arguments() giving the
// text of the arguments as they go in, and written by Done once the call returned:
//   Pontis: Name(arguments) -> 0x00000000 S_OK, rc 0, out values, 0.4 ms
// It never throws: a line that cannot be made (no memory) is dropped, and the call it
// watches is made and answered as without the trace.
class TracedCall {
 public:
  template <class Arguments>
  TracedCall(const wchar_t* name, Arguments&& arguments) noexcept : start_(Now()) {
    try {
      Begin(name, arguments());
    } catch (...) {
      dropped_ = true;
    }
  }
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

  // Writes the line and returns hr. rc, when given, is the call's return code; outs gives the
  // text of what the call handed back, asked only after a call that succeeded.
  HRESULT Done(HRESULT hr, const long* rc = nullptr) noexcept { return dropped_ ? hr : Write(hr, rc, std::wstring()); }
  template <class Outs>
  HRESULT Done(HRESULT hr, const long* rc, Outs&& outs) noexcept {
    if (dropped_) return hr;
    std::wstring text;
    if (SUCCEEDED(hr)) {
      try {
        text = outs();
      } catch (...) {
      }
    }
    return Write(hr, rc, text);
  }

 private:
  static std::int64_t Now() noexcept;
  void Begin(const wchar_t* name, const std::wstring& arguments) noexcept;
  HRESULT Write(HRESULT hr, const long* rc, const std::wstring& outs) noexcept;

  std::wstring line_;
  std::int64_t start_;
  bool dropped_ = false;
};

// One operation of an object, from the method's entry to its return:
//   Pontis: Name begins (arguments)
//   Pontis: Name ends -> 0x00000000 S_OK, result, 1512.3 ms
// With on false it writes nothing. While it lasts, CurrentTraceOn() answers on for the
// support routines that call the host on the operation's behalf (message boxes, help).
class TracedOperation {
 public:
  template <class Arguments>
  TracedOperation(bool on, const wchar_t* name, Arguments&& arguments) : on_(on), name_(name), outer_(Enter(on)) {
    if (!on_) return;
    try {
      Begin(arguments());
    } catch (...) {
      Begin(std::wstring_view());
    }
  }
  TracedOperation(bool on, const wchar_t* name) : TracedOperation(on, name, NoArguments) {}
  TracedOperation(const TracedOperation&) = delete;
  TracedOperation& operator=(const TracedOperation&) = delete;
  ~TracedOperation();

  // Writes the end with what the operation gives back, and returns hr.
  template <class Result>
  HRESULT End(HRESULT hr, Result&& result) noexcept {
    if (on_ && !ended_) {
      try {
        Finish(hr, result());
      } catch (...) {
        Finish(hr, std::wstring_view());
      }
    }
    ended_ = true;
    return hr;
  }
  HRESULT End(HRESULT hr) noexcept { return End(hr, NoArguments); }

 private:
  static bool Enter(bool on) noexcept;
  void Begin(std::wstring_view arguments) noexcept;
  void Finish(HRESULT hr, std::wstring_view result) noexcept;

  bool on_;
  const wchar_t* name_;
  bool outer_;
  bool ended_ = false;
  std::int64_t start_ = 0;
};

// Whether the operation in progress on this thread traces.
bool CurrentTraceOn() noexcept;

// Makes call (HRESULT()) and, when on, writes its line: arguments and outs give the texts
// (std::wstring()), outs asked only after a call that succeeded. For the support routines that
// call the host on behalf of the operation in progress (on = CurrentTraceOn()).
template <class Arguments, class Call, class Outs>
HRESULT TraceCallWhen(bool on, const wchar_t* name, Arguments&& arguments, Call&& call, Outs&& outs) {
  if (!on) return call();
  TracedCall traced(name, arguments);
  return traced.Done(call(), nullptr, outs);
}

}  // namespace pontis
