#include "reporting/snapshot_page.h"

#include "support/text_format.h"

namespace pontis {
namespace {

constexpr wchar_t kHead[] =
    L"<html><head>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"/>";
// The slots take two bare numbers, then six texts whose double quotes already stand here, so the
// values bring escaped contents and no quotes. ComposeSnapshotPage must pass its eight values in
// this order.
constexpr wchar_t kScript[] =
    L"<script language = \"JavaScript\">\nfunction OpenKovrinReport()\n{\n    var ReportWrapper;\n"
    L"    ReportWrapper = new ActiveXObject(\"Vantix.KovrinReportWrapper\")\n"
    L"\tReportWrapper.OpenReport(%s, %s, \"%s\", \"%s\", \"%s\", \"%s\", \"%s\", \"%s\")\n}\n</script>\n";
constexpr wchar_t kHeadEnd[] = L"</head>\n";
constexpr wchar_t kBody[] =
    L"<body>\n<h2><font color =\"blue\" face='Verdana,Arial'><div align=\"center\">%s %s </div></font></h2>\n";
constexpr wchar_t kTestLines[] =
    L"<font size=3>\n<b>%s</b> <i>%s</i><br><br>\n<b>%s</b> <i>%s</i><br><br>\n</font>\n";
constexpr wchar_t kTestSetLine[] = L"<b>%s</b> <i>%s</i><br><br>\n";
// Closes body and html as well, so nothing may be appended after it. The onclick name must match
// the function that kScript defines.
constexpr wchar_t kButton[] =
    L"<input type = \"button\" value=\"%s\" onclick=\"OpenKovrinReport()\">\n</body></html>";
constexpr wchar_t kFunctionLines[] =
    L"<font size=3>\n<b>%s</b> <i>%s</i><br><br>\n<b>%s</b> <i>%s</i><br><br>\n<b>%s</b> <i>%s</i><br><br>\n"
    L"</font>\n";
constexpr wchar_t kArgumentsTitle[] = L"<font size=3><b>%s</b></font><br>\n";
constexpr wchar_t kTableHead[] =
    L"<table border=1>\n<tr><td align=center><b>%s</b></td><td align=center><b>%s</b></td>"
    L"<td align=center><b>%s</b></td><td align=center><b>%s</b></td></tr>\n";
constexpr wchar_t kTableRow[] =
    L"<tr><td align=center>%s</td><td align=center>%s</td><td align=center>%s</td>"
    L"<td align=center>%s</td></tr>\n";
constexpr wchar_t kTableEnd[] = L"</table>\n";
constexpr wchar_t kBodyEnd[] = L"</body></html>";

// Returns a reference, so the fallback has to outlive the call; a static empty string does. A
// direction of 3 therefore gives an empty cell and the rest of the row is still written.
const std::wstring& DirectionText(const SnapshotTexts& texts, long direction) {
  static const std::wstring none;
  switch (direction) {
    case 0:
      return texts.directionIn;
    case 1:
      return texts.directionOut;
    case 2:
      return texts.directionInout;
    default:
      return none;
  }
}

void AppendTestRun(const SnapshotValues& v, std::wstring& page) {
  const SnapshotTexts& t = v.texts;
  page += FormatText(kTestLines, {EscapeHtml(t.testPath), EscapeHtml(v.testPath), EscapeHtml(t.testRunName),
                                  EscapeHtml(v.runName)});
  if (!v.testSet.empty()) page += FormatText(kTestSetLine, {EscapeHtml(t.testSet), EscapeHtml(v.testSet)});
  page += FormatText(kButton, {EscapeHtml(t.openReport)});
}

void AppendFunctionCall(const SnapshotValues& v, std::wstring& page) {
  const SnapshotTexts& t = v.texts;
  page += FormatText(kFunctionLines, {EscapeHtml(t.compiledModule), EscapeHtml(v.modulePath),
                                      EscapeHtml(t.functionName), EscapeHtml(v.functionName),
                                      EscapeHtml(t.returnValue), EscapeHtml(v.returnValue)});
  if (!v.arguments.empty()) {
    page += FormatText(kArgumentsTitle, {EscapeHtml(t.functionArguments)});
    page += FormatText(kTableHead, {EscapeHtml(t.argNumber), EscapeHtml(t.type), EscapeHtml(t.inValue),
                                    EscapeHtml(t.outValue)});
    for (size_t i = 0; i < v.arguments.size(); ++i) {
      const ArgsArrayEntry& argument = v.arguments[i];
      page += FormatText(kTableRow, {std::to_wstring(i + 1), EscapeHtml(DirectionText(t, argument.direction)),
                                     EscapeHtml(argument.inValue), EscapeHtml(argument.outValue)});
    }
    page += kTableEnd;
  }
  page += kBodyEnd;
}

}  // namespace

// One pass that never rereads its output, so the ampersands it writes stay as they are. Text that
// is already escaped would be escaped again; apply it once to each value.
std::wstring EscapeHtml(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Backslashes must be doubled or the script would read them as escapes: the path C:\new would turn
// into C:, a line break and ew. A single quote passes unchanged, since the strings in kScript are
// double-quoted.
std::wstring EscapeScriptString(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        out += L"\\\\";
        break;
      case L'"':
        out += L"\\\"";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'<':
        out += L"\\x3C";
        break;
      // Older script engines count this character and the next one as line ends, which may not
      // stand raw inside a string literal.
      case L'\x2028':
        out += L"\\u2028";
        break;
      case L'\x2029':
        out += L"\\u2029";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::wstring ComposeSnapshotPage(const SnapshotValues& v) {
  const SnapshotTexts& t = v.texts;
  std::wstring page = kHead;
  // Only the test-run page has the button that calls this function, so a function-call page gets
  // no script.
  if (!v.functionCall) {
    // The results path the script hands over is the test path, one backslash and the run
    // name; escaping the joined text doubles that backslash with the others.
    page += FormatText(kScript, {std::to_wstring(v.testId), std::to_wstring(v.runId), EscapeScriptString(v.testPath),
                                 EscapeScriptString(v.testPath + L"\\" + v.runName), EscapeScriptString(v.server),
                                 EscapeScriptString(v.database), EscapeScriptString(v.user),
                                 EscapeScriptString(v.protectedPassword)});
  }
  page += kHeadEnd;
  page += FormatText(kBody, {EscapeHtml(t.callToKovrin), EscapeHtml(v.functionCall ? t.function : t.test)});
  if (v.functionCall) {
    AppendFunctionCall(v, page);
  } else {
    AppendTestRun(v, page);
  }
  return page;
}

}  // namespace pontis
