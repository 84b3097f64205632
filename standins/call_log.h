#pragma once
// The conversation a stand-in had: every call of a named operation with its in-arguments as
// texts, so that a test can assert which operations were called, in which order, and with
// which arguments. Out-arguments are not recorded; the test reads them where it made the call.

#include <oaidl.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/com/guid_text.h"

namespace pontis::standins {

// One call: {"OpenTest", {L"C:\\t", L"exp", L"0", L"0"}}.
struct Call {
  std::string op;
  std::vector<std::wstring> args;

  bool operator==(const Call& other) const { return op == other.op && args == other.args; }
  bool operator!=(const Call& other) const { return !(*this == other); }
};

// OpenTest("C:\t", "exp", "0", "0"), in UTF-8; gtest prints calls with it.
std::string Render(const Call& call);
void PrintTo(const Call& call, std::ostream* out);

class CallLog {
 public:
  // Appends a call. A call of a forbidden operation also fails the running test at once.
  void Record(Call call);
  void Clear() { calls_.clear(); }

  const std::vector<Call>& calls() const { return calls_; }
  size_t Count(std::string_view op) const;
  // The nth call of op (counting from 0), or null.
  const Call* Find(std::string_view op, size_t nth = 0) const;
  const Call* Last(std::string_view op) const;
  // The operation names in call order.
  std::vector<std::string> Ops() const;
  // One line per call, for failure messages.
  std::string Render() const;

  // Calls of op from now on are flagged: they fail the running test and are kept in
  // unexpected(). Used for operations that must not happen, and for placeholder slots.
  void Forbid(std::string op);
  bool IsForbidden(std::string_view op) const;
  const std::vector<Call>& unexpected() const { return unexpected_; }

 private:
  std::vector<Call> calls_;
  std::vector<std::string> forbidden_;
  std::vector<Call> unexpected_;
};

// Argument texts. A null text reads as empty.
std::wstring BstrText(BSTR text);
std::wstring WideText(const wchar_t* text);
std::wstring Num(long value);
// "{47FA2396-4358-47B5-8CCA-70ABC0894435}"
using ::pontis::GuidText;
// A VARIANT as a text: a null pointer "(null)", VT_EMPTY "(empty)", VT_NULL "(VT_NULL)",
// a string its text, a number its decimal form, an object "(object)", a reference "&" and
// the value it refers to, a one-dimensional array its elements in brackets with strings
// quoted (["5", "", "abc"]); anything else "(vt N)".
std::wstring RenderVariant(const VARIANT* value);

std::string Utf8(std::wstring_view text);

}  // namespace pontis::standins
