// libFuzzer target for composing the snapshot page of a test run or a function call, and
// for its two escapes. Input fields: a flags unit (bit 0: function call), the test run's
// values (test path, run name, test set, server, database, user, protected password), the
// call's values (module, function, return value), then per argument a direction unit, its
// in value and its out value. The ids come from the flags so that their signs vary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/snapshot_page.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using pontis::fuzz::Count;

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("page_fuzzer", what);
}

pontis::SnapshotTexts Texts() {
  pontis::SnapshotTexts t;
  t.callToKovrin = L"Call to Kovrin";
  t.test = L"Test";
  t.function = L"Function";
  t.testPath = L"Test path:";
  t.testRunName = L"Test run name:";
  t.testSet = L"Test set:";
  t.openReport = L"Open Kovrin Report";
  t.compiledModule = L"Compiled module:";
  t.functionName = L"Function name:";
  t.returnValue = L"Return value:";
  t.functionArguments = L"Function arguments:";
  t.argNumber = L"Arg #";
  t.type = L"Type";
  t.inValue = L"In value";
  t.outValue = L"Out value";
  t.directionIn = L"in";
  t.directionOut = L"out";
  t.directionInout = L"in/out";
  return t;
}

// Reads HTML text back; only the five references the escape makes are known.
bool UnescapeHtml(std::wstring_view text, std::wstring* out) {
  static const std::wstring_view kRefs[][2] = {
      {L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&#39;", L"'"}};
  while (!text.empty()) {
    if (text[0] != L'&') {
      out->push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& ref : kRefs) {
      if (text.substr(0, ref[0].size()) == ref[0]) {
        out->append(ref[1]);
        text.remove_prefix(ref[0].size());
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Reads one double-quoted script string at the start of `text` as a script engine would,
// for the escapes the page uses; false where the string would end early or not at all.
bool ReadScriptString(std::wstring_view* text, std::wstring* out) {
  std::wstring_view t = *text;
  if (t.empty() || t[0] != L'"') return false;
  t.remove_prefix(1);
  while (!t.empty() && t[0] != L'"') {
    const wchar_t c = t[0];
    if (c == L'\n' || c == L'\r' || c == L'\x2028' || c == L'\x2029' || c == L'<') return false;
    if (c != L'\\') {
      out->push_back(c);
      t.remove_prefix(1);
      continue;
    }
    if (t.size() < 2) return false;
    const wchar_t e = t[1];
    if (e == L'\\' || e == L'"') {
      out->push_back(e);
      t.remove_prefix(2);
    } else if (e == L'n' || e == L'r') {
      out->push_back(e == L'n' ? L'\n' : L'\r');
      t.remove_prefix(2);
    } else if (t.substr(0, 4) == L"\\x3C") {
      out->push_back(L'<');
      t.remove_prefix(4);
    } else if (t.substr(0, 6) == L"\\u2028" || t.substr(0, 6) == L"\\u2029") {
      out->push_back(t[5] == L'8' ? L'\x2028' : L'\x2029');
      t.remove_prefix(6);
    } else {
      return false;
    }
  }
  if (t.empty()) return false;
  t.remove_prefix(1);
  *text = t;
  return true;
}

void CheckEscapes(const std::wstring& value) {
  const std::wstring html = pontis::EscapeHtml(value);
  Check(html.find_first_of(L"<>\"'") == std::wstring::npos, "markup left in escaped HTML text");
  std::wstring back;
  Check(UnescapeHtml(html, &back) && back == value, "escaped HTML text does not read back");

  const std::wstring quoted = L"\"" + pontis::EscapeScriptString(value) + L"\"";
  std::wstring_view rest = quoted;
  std::wstring script;
  Check(ReadScriptString(&rest, &script) && rest.empty() && script == value, "a script string does not read back");
}

// The values with the same emptiness but no character of their own: the page's markup.
pontis::SnapshotValues Shape(pontis::SnapshotValues v) {
  for (std::wstring* s : {&v.testPath, &v.runName, &v.testSet, &v.server, &v.database, &v.user,
                          &v.protectedPassword, &v.modulePath, &v.functionName, &v.returnValue}) {
    if (!s->empty()) *s = L"v";
  }
  for (pontis::ArgsArrayEntry& a : v.arguments) {
    if (!a.inValue.empty()) a.inValue = L"v";
    if (!a.outValue.empty()) a.outValue = L"v";
  }
  return v;
}

void CheckScript(const pontis::SnapshotValues& v, const std::wstring& page) {
  // The script before the call holds no value, so the first call text is the call's.
  const std::wstring_view kCall = L"\tReportWrapper.OpenReport(";
  const std::size_t at = page.find(kCall);
  Check(at != std::wstring::npos, "no report call in a test run's page");
  std::wstring_view rest = std::wstring_view(page).substr(at + kCall.size());

  const std::wstring ids = std::to_wstring(v.testId) + L", " + std::to_wstring(v.runId) + L", ";
  Check(rest.substr(0, ids.size()) == ids, "the ids are not the call's first arguments");
  rest.remove_prefix(ids.size());
  const std::wstring expected[] = {v.testPath, v.testPath + L"\\" + v.runName, v.server, v.database, v.user,
                                   v.protectedPassword};
  for (std::size_t i = 0; i < 6; ++i) {
    std::wstring argument;
    Check(ReadScriptString(&rest, &argument), "a string argument of the call does not read");
    Check(argument == expected[i], "a string argument of the call is not its value");
    const std::wstring_view next = i < 5 ? L", " : L")\n}\n</script>\n";
    Check(rest.substr(0, next.size()) == next, "the call's arguments are not followed by the script's own text");
    rest.remove_prefix(next.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  pontis::SnapshotValues v;
  v.texts = Texts();
  const unsigned flags = input.NextNumber();
  v.functionCall = (flags & 1u) != 0;
  v.testId = (flags & 2u) ? -static_cast<long>(flags) : static_cast<long>(flags) << 20;
  v.runId = (flags & 4u) ? -2147483647L - 1 : static_cast<long>(flags);
  for (std::wstring* s : {&v.testPath, &v.runName, &v.testSet, &v.server, &v.database, &v.user,
                          &v.protectedPassword, &v.modulePath, &v.functionName, &v.returnValue}) {
    *s = input.Next();
    CheckEscapes(*s);
  }
  while (!input.AtEnd()) {
    pontis::ArgsArrayEntry a;
    a.direction = static_cast<long>(input.NextNumber()) - '0';
    a.inValue = input.Next();
    a.outValue = input.Next();
    CheckEscapes(a.inValue);
    CheckEscapes(a.outValue);
    v.arguments.push_back(a);
  }

  const std::wstring page = pontis::ComposeSnapshotPage(v);
  const std::wstring shape = pontis::ComposeSnapshotPage(Shape(v));

  // No value adds or ends markup: the page has the tags of the same page without values.
  Check(Count(page, L"<") == Count(shape, L"<"), "a value added markup");
  const std::size_t headEnd = page.find(L"</head>\n");
  Check(headEnd != std::wstring::npos, "no head end");
  Check(Count(page.substr(headEnd), L">") == Count(shape.substr(shape.find(L"</head>\n")), L">"),
        "a value added markup to the body");
  Check(Count(page, L"</script") == (v.functionCall ? 0u : 1u), "the script block does not end once");
  Check(page.size() >= 14 && page.compare(page.size() - 14, 14, L"</body></html>") == 0, "the page does not end");

  // Every value shown stands escaped in the body, in its order.
  std::size_t at = headEnd;
  const auto shownNext = [&](const std::wstring& part) {
    at = page.find(part, at);
    if (at == std::wstring::npos) return false;
    at += part.size();
    return true;
  };
  if (v.functionCall) {
    for (const std::wstring* s : {&v.modulePath, &v.functionName, &v.returnValue}) {
      Check(shownNext(L"<i>" + pontis::EscapeHtml(*s) + L"</i>"), "a call value not shown in its place");
    }
    Check(Count(page, L"<tr>") == (v.arguments.empty() ? 0u : v.arguments.size() + 1), "not one row per argument");
    for (const pontis::ArgsArrayEntry& a : v.arguments) {
      const std::wstring cells = L"<td align=center>" + pontis::EscapeHtml(a.inValue) +
                                 L"</td><td align=center>" + pontis::EscapeHtml(a.outValue) + L"</td></tr>";
      Check(shownNext(cells), "an argument's values not shown in its row");
    }
  } else {
    CheckScript(v, page);
    for (const std::wstring* s : {&v.testPath, &v.runName}) {
      Check(shownNext(L"<i>" + pontis::EscapeHtml(*s) + L"</i>"), "a run value not shown in its place");
    }
    Check((page.find(L"<b>Test set:</b>", headEnd) != std::wstring::npos) == !v.testSet.empty(),
          "the test set line is not there exactly when there is a test set");
  }
  return 0;
}
