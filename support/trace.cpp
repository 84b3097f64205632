#include "support/trace.h"

#include <oleauto.h>

#include <cwchar>
#include <new>
#include <utility>

#include "support/com/guid_text.h"
#include "support/com/owners.h"
#include "support/settings.h"

namespace pontis {
namespace {

constexpr wchar_t kSwitchValue[] = L"Trace";
constexpr wchar_t kPrefix[] = L"Pontis: ";
// Longer texts are cut, so that a line stays readable and within what a debug monitor takes.
constexpr size_t kLongestText = 300;

// Whether the innermost operation in progress on this thread traces.
thread_local bool t_traceOn = false;

std::int64_t Now() noexcept {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// Milliseconds since start, with one decimal: "0.4 ms".
std::wstring Elapsed(std::int64_t start) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const std::int64_t ticks = Now() - start;
  // Scaling before the division keeps the decimal: at 10,000,000 ticks a second, 4,200 ticks give
  // 42,000,000 / 10,000,000 = 4 tenths, written "0.4 ms". Anything finer is cut off, not rounded.
  const std::int64_t tenths = frequency.QuadPart > 0 ? ticks * 10000 / frequency.QuadPart : 0;
  return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" ms";
}

void AppendJoined(std::wstring& line, std::initializer_list<std::wstring> parts) {
  bool first = true;
  for (const std::wstring& part : parts) {
    if (!first) line += L", ";
    line += part;
    first = false;
  }
}

struct HresultName {
  HRESULT hr;
  const wchar_t* name;
};

constexpr HresultName kHresultNames[] = {
    {S_OK, L"S_OK"},
    {S_FALSE, L"S_FALSE"},
    {E_FAIL, L"E_FAIL"},
    {E_POINTER, L"E_POINTER"},
    {E_NOINTERFACE, L"E_NOINTERFACE"},
    {E_NOTIMPL, L"E_NOTIMPL"},
    {E_INVALIDARG, L"E_INVALIDARG"},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY"},
    {E_ACCESSDENIED, L"E_ACCESSDENIED"},
    {E_UNEXPECTED, L"E_UNEXPECTED"},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG"},
    {CO_E_OBJNOTCONNECTED, L"CO_E_OBJNOTCONNECTED"},
    {CO_E_SERVER_EXEC_FAILURE, L"CO_E_SERVER_EXEC_FAILURE"},
    {RPC_E_DISCONNECTED, L"RPC_E_DISCONNECTED"},
    {RPC_E_SERVER_DIED, L"RPC_E_SERVER_DIED"},
    {RPC_E_SERVER_DIED_DNE, L"RPC_E_SERVER_DIED_DNE"},
    {RPC_E_SERVERFAULT, L"RPC_E_SERVERFAULT"},
    {RPC_E_CALL_REJECTED, L"RPC_E_CALL_REJECTED"},
    {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), L"RPC_S_SERVER_UNAVAILABLE"},
    {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), L"RPC_S_CALL_FAILED"},
    {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), L"RPC_S_CALL_FAILED_DNE"},
    {STG_E_PATHNOTFOUND, L"STG_E_PATHNOTFOUND"},
    {DISP_E_EXCEPTION, L"DISP_E_EXCEPTION"},
    {DISP_E_TYPEMISMATCH, L"DISP_E_TYPEMISMATCH"},
};

// The description of the thread's error information, which stays in place for the caller.
std::wstring CurrentMessage() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the object off the thread and hands over a reference. SetErrorInfo must
  // therefore put it back before Release, or the caller would find its error information gone.
  if (GetErrorInfo(0, &info) != S_OK || !info) return L"no message";
  BSTR description = nullptr;
  info->GetDescription(&description);
  SetErrorInfo(0, info);
  info->Release();
  std::wstring text = L"message " + TraceText(description);
  SysFreeString(description);
  return text;
}

}  // namespace

bool TraceSwitchIsOn() noexcept {
  const std::optional<DWORD> value = ReadModuleSetting(kSwitchValue);
  return value && *value != 0;
}

void WriteTraceLine(std::wstring_view line) noexcept {
  try {
    // The copy also supplies the terminating null that OutputDebugStringW needs and a view need
    // not have.
    std::wstring text(kPrefix);
    text += line;
    OutputDebugStringW(text.c_str());
  } catch (...) {
    // No memory for the line: the trace goes without it.
  }
}

std::wstring TraceQuote(std::wstring_view text) {
  std::wstring quoted = L"\"";
  // The limit counts characters of the source, before escaping: a text of 301 shows its first 300,
  // then "... (301 characters)" after the closing quote.
  const size_t shown = text.size() > kLongestText ? kLongestText : text.size();
  for (size_t i = 0; i < shown; ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'"':
        quoted += L"\\\"";
        break;
      case L'\\':
        quoted += L"\\\\";
        break;
      case L'\n':
        quoted += L"\\n";
        break;
      case L'\r':
        quoted += L"\\r";
        break;
      case L'\t':
        quoted += L"\\t";
        break;
      default:
        if (c < 0x20) {
          // Eight places are enough: a control character such as 0x1B becomes the four characters
          // \x1B and a null.
          wchar_t escaped[8];
          swprintf(escaped, 8, L"\\x%02X", static_cast<unsigned>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  quoted += L"\"";
  if (shown < text.size()) quoted += L"... (" + std::to_wstring(text.size()) + L" characters)";
  return quoted;
}

std::wstring TraceQuote(const wchar_t* text) { return text ? TraceQuote(std::wstring_view(text)) : L"null"; }

std::wstring TraceText(BSTR text) {
  return TraceQuote(text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view());
}

std::wstring TraceList(std::initializer_list<std::wstring> parts) {
  std::wstring text;
  AppendJoined(text, parts);
  return text;
}

std::wstring TraceNumber(long value) { return std::to_wstring(value); }

// Keeps a null BSTR apart from an empty one, which TraceText alone would both show as "".
std::wstring TraceOutText(const BSTR* text) {
  if (!text) return L"?";
  return *text ? TraceText(*text) : std::wstring(L"null");
}

std::wstring TraceOutObject(void* const* object) {
  if (!object) return L"?";
  return *object ? L"object" : L"null";
}

std::wstring TraceObject(const IUnknown* object) { return object ? L"object" : L"null"; }

std::wstring TraceVariant(const VARIANT* value) {
  if (!value) return L"null";
  const VARTYPE type = V_VT(value);
  if (type == (VT_BYREF | VT_VARIANT)) return TraceVariant(V_VARIANTREF(value));
  switch (type) {
    case VT_EMPTY:
      return L"empty";
    case VT_NULL:
      return L"Null";
    case VT_BSTR:
      return TraceText(V_BSTR(value));
    case VT_I4:
      return TraceNumber(V_I4(value));
    case VT_I2:
      return TraceNumber(V_I2(value));
    case VT_BOOL:
      return V_BOOL(value) ? L"true" : L"false";
    case VT_DISPATCH:
      return V_DISPATCH(value) ? L"object" : L"null object";
    default:
      break;
  }
  VARTYPE elementType = VT_EMPTY;
  if (type == (VT_ARRAY | VT_VARIANT) && V_ARRAY(value) && SafeArrayGetDim(V_ARRAY(value)) == 1 &&
      SUCCEEDED(SafeArrayGetVartype(V_ARRAY(value), &elementType)) && elementType == VT_VARIANT) {
    SAFEARRAY* array = V_ARRAY(value);
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    std::wstring text = L"[";
    for (LONG i = lower; i <= upper; ++i) {
      if (i > lower) text += L", ";
      Variant element;  // the copy is cleared also when its text cannot be made
      if (SUCCEEDED(SafeArrayGetElement(array, &i, element.receive()))) {
        text += TraceVariant(element.get());
      } else {
        text += L"?";
      }
    }
    return text + L"]";
  }
  return L"(type " + std::to_wstring(type) + L")";
}

// Borrows the array in a local VARIANT so that TraceVariant does the listing, with the same limits
// on dimensions and element type.
std::wstring TraceArray(SAFEARRAY* array) {
  if (!array) return L"[]";
  VARIANT wrapped;
  VariantInit(&wrapped);
  V_VT(&wrapped) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&wrapped) = array;
  return TraceVariant(&wrapped);  // not cleared: the array stays the caller's
}

std::wstring TraceIid(REFIID iid) { return GuidText(iid); }

std::wstring TraceHresult(HRESULT hr) {
  wchar_t text[16];
  swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  std::wstring result = text;
  for (const HresultName& known : kHresultNames) {
    if (known.hr == hr) return result + L" " + known.name;
  }
  return result;
}

std::int64_t TracedCall::Now() noexcept { return pontis::Now(); }

void TracedCall::Begin(const wchar_t* name, const std::wstring& arguments) noexcept {
  try {
    line_ = name;
    line_ += L"(";
    line_ += arguments;
    line_ += L")";
  } catch (...) {
    dropped_ = true;
  }
}

// Moves line_ out, so each TracedCall is good for one line. If composing it runs out of memory the
// line is lost, but hr still reaches the caller unchanged.
HRESULT TracedCall::Write(HRESULT hr, const long* rc, const std::wstring& outs) noexcept {
  try {
    std::wstring line = std::move(line_);
    line += L" -> " + TraceHresult(hr);
    if (rc) line += L", rc " + TraceNumber(*rc);
    if (!outs.empty()) line += L", " + outs;
    line += L", " + Elapsed(start_);
    WriteTraceLine(line);
  } catch (...) {
  }
  return hr;
}

// Runs for operations that do not trace as well: one nested in a tracing operation turns the flag
// off for its own duration.
bool TracedOperation::Enter(bool on) noexcept { return std::exchange(t_traceOn, on); }

TracedOperation::~TracedOperation() {
  // Reached when the method left without End, by an early return or an exception, so that a begun
  // operation still gets its closing line.
  if (on_ && !ended_) Finish(E_UNEXPECTED, L"ended without a result");
  t_traceOn = outer_;
}

void TracedOperation::Begin(std::wstring_view arguments) noexcept {
  start_ = Now();
  try {
    std::wstring line(name_);
    line += L" begins";
    if (!arguments.empty()) {
      line += L" (";
      line += arguments;
      line += L")";
    }
    WriteTraceLine(line);
  } catch (...) {
  }
}

void TracedOperation::Finish(HRESULT hr, std::wstring_view result) noexcept {
  try {
    std::wstring line(name_);
    line += L" ends -> " + TraceHresult(hr);
    if (FAILED(hr)) line += L", " + CurrentMessage();
    if (!result.empty()) {
      line += L", ";
      line += result;
    }
    line += L", " + Elapsed(start_);
    WriteTraceLine(line);
  } catch (...) {
  }
}

bool CurrentTraceOn() noexcept { return t_traceOn; }

}  // namespace pontis
