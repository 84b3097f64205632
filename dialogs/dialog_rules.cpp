#include "dialogs/dialog_rules.h"

#include <iterator>

#include "support/text_format.h"

namespace pontis {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsLineBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

// The longest variable name the host's script language takes.
constexpr size_t kMaxVariableName = 255;

// Compares as the host's script language compares names: ASCII letters without regard to
// case (a variable name holds no other letters).
bool SameScriptName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The names a host test script has before its first line, in their usual spelling.
constexpr std::wstring_view kReservedScriptNames[] = {
    // Statements and keywords, and the words the language reserves without using them.
    L"And", L"As", L"Boolean", L"ByRef", L"Byte", L"ByVal", L"Call", L"Case", L"Class", L"Const", L"Currency",
    L"Debug", L"Default", L"Dim", L"Do", L"Double", L"Each", L"Else", L"ElseIf", L"Empty", L"End", L"EndIf",
    L"Enum", L"Eqv", L"Erase", L"Error", L"Event", L"Execute", L"ExecuteGlobal", L"Exit", L"Explicit", L"False",
    L"For", L"Function", L"Get", L"GoTo", L"If", L"Imp", L"Implements", L"In", L"Integer", L"Is", L"Let", L"Like",
    L"Long", L"Loop", L"LSet", L"Me", L"Mod", L"New", L"Next", L"Not", L"Nothing", L"Null", L"On", L"Option",
    L"Optional", L"Or", L"ParamArray", L"Preserve", L"Private", L"Property", L"Public", L"RaiseEvent",
    L"Randomize", L"ReDim", L"Rem", L"Resume", L"RSet", L"Select", L"Set", L"Shared", L"Single", L"Static",
    L"Step", L"Stop", L"Sub", L"Then", L"To", L"True", L"Type", L"TypeOf", L"Until", L"Variant", L"Wend", L"While",
    L"With", L"Xor",
    // Built-in functions.
    L"Abs", L"Array", L"Asc", L"AscB", L"AscW", L"Atn", L"CBool", L"CByte", L"CCur", L"CDate", L"CDbl", L"Chr",
    L"ChrB", L"ChrW", L"CInt", L"CLng", L"Cos", L"CreateObject", L"CSng", L"CStr", L"Date", L"DateAdd",
    L"DateDiff", L"DatePart", L"DateSerial", L"DateValue", L"Day", L"Escape", L"Eval", L"Exp", L"Filter", L"Fix",
    L"FormatCurrency", L"FormatDateTime", L"FormatNumber", L"FormatPercent", L"GetLocale", L"GetObject",
    L"GetRef", L"Hex", L"Hour", L"InputBox", L"InStr", L"InStrB", L"InStrRev", L"Int", L"IsArray", L"IsDate",
    L"IsEmpty", L"IsNull", L"IsNumeric", L"IsObject", L"Join", L"LBound", L"LCase", L"Left", L"LeftB", L"Len",
    L"LenB", L"LoadPicture", L"Log", L"LTrim", L"Mid", L"MidB", L"Minute", L"Month", L"MonthName", L"MsgBox",
    L"Now", L"Oct", L"Replace", L"RGB", L"Right", L"RightB", L"Rnd", L"Round", L"RTrim", L"ScriptEngine",
    L"ScriptEngineBuildVersion", L"ScriptEngineMajorVersion", L"ScriptEngineMinorVersion", L"Second",
    L"SetLocale", L"Sgn", L"Sin", L"Space", L"Split", L"Sqr", L"StrComp", L"String", L"StrReverse", L"Tan",
    L"Time", L"Timer", L"TimeSerial", L"TimeValue", L"Trim", L"TypeName", L"UBound", L"UCase", L"Unescape",
    L"VarType", L"Weekday", L"WeekdayName", L"Year",
    // Constants.
    L"vbAbort", L"vbAbortRetryIgnore", L"vbApplicationModal", L"vbArray", L"vbBinaryCompare", L"vbBlack",
    L"vbBlue", L"vbBoolean", L"vbByte", L"vbCancel", L"vbCr", L"vbCrLf", L"vbCritical", L"vbCurrency", L"vbCyan",
    L"vbDatabaseCompare", L"vbDataObject", L"vbDate", L"vbDecimal", L"vbDefaultButton1", L"vbDefaultButton2",
    L"vbDefaultButton3", L"vbDefaultButton4", L"vbDouble", L"vbEmpty", L"vbError", L"vbExclamation", L"vbFalse",
    L"vbFirstFourDays", L"vbFirstFullWeek", L"vbFirstJan1", L"vbFormFeed", L"vbFriday", L"vbGeneralDate",
    L"vbGreen", L"vbIgnore", L"vbInformation", L"vbInteger", L"vbLf", L"vbLong", L"vbLongDate", L"vbLongTime",
    L"vbMagenta", L"vbMonday", L"vbMsgBoxHelpButton", L"vbMsgBoxRight", L"vbMsgBoxRtlReading",
    L"vbMsgBoxSetForeground", L"vbNewLine", L"vbNo", L"vbNull", L"vbNullChar", L"vbNullString", L"vbObject",
    L"vbObjectError", L"vbOK", L"vbOKCancel", L"vbOKOnly", L"vbQuestion", L"vbRed", L"vbRetry", L"vbRetryCancel",
    L"vbSaturday", L"vbShortDate", L"vbShortTime", L"vbSingle", L"vbString", L"vbSunday", L"vbSystemModal",
    L"vbTab", L"vbTextCompare", L"vbThursday", L"vbTrue", L"vbTuesday", L"vbUseDefault", L"vbUseSystem",
    L"vbUseSystemDayOfWeek", L"vbVariant", L"vbVerticalTab", L"vbWednesday", L"vbWhite", L"vbYellow", L"vbYes",
    L"vbYesNo", L"vbYesNoCancel",
    // Objects of the language.
    L"Err", L"RegExp",
    // Objects of the host: the script host's, and the engine the lines call.
    L"WScript", L"WSH", L"KELTest",
};

// The literal of a text without line breaks.
std::wstring QuotedLiteral(std::wstring_view text) {
  std::wstring literal;
  literal.reserve(text.size() + 2);
  literal.push_back(L'"');
  for (wchar_t c : text) {
    if (c == L'"') literal.push_back(L'"');
    literal.push_back(c);
  }
  literal.push_back(L'"');
  return literal;
}

// A decimal number of any length, its value saturated so that long texts compare as large.
unsigned long NumberValue(std::wstring_view digits) {
  constexpr unsigned long kLarge = 1000000000UL;
  unsigned long value = 0;
  for (wchar_t c : digits) {
    value = value * 10 + static_cast<unsigned long>(c - L'0');
    if (value >= kLarge) return kLarge;
  }
  return value;
}

// Splits "a.b.c.d" into four non-empty runs of digits; false for any other text.
bool SplitFourNumbers(std::wstring_view text, unsigned long numbers[4]) {
  // Each pass reads one run of digits and then needs a dot, or the end of the text after the
  // fourth. "8.2.0" fails for want of a third dot. On false, numbers may be partly filled.
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = start;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end == start) return false;
    numbers[i] = NumberValue(text.substr(start, end - start));
    if (i < 3) {
      if (end >= text.size() || text[end] != L'.') return false;
      start = end + 1;
    } else if (end != text.size()) {
      return false;
    }
  }
  return true;
}

// The first entry of entries named name (compared exactly) that is not taken yet, taken now;
// kNoRow when there is none. Called for the names of a list in order, it pairs the k-th of a
// name with the k-th entry of that name.
size_t TakeNextOfName(const std::vector<ParameterRow>& entries, std::vector<bool>* taken, const std::wstring& name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((*taken)[i] || entries[i].name != name) continue;
    (*taken)[i] = true;
    return i;
  }
  return kNoRow;
}

// The earlier row among variableRows whose name is the same script variable as name;
// kNoRow when there is none.
size_t RowOfVariable(const std::vector<ParameterRow>& rows, const std::vector<size_t>& variableRows,
                     std::wstring_view name) {
  for (size_t row : variableRows) {
    if (SameScriptName(rows[row].name, name)) return row;
  }
  return kNoRow;
}

}  // namespace

// The index found is used directly as a direction, so the items must stand in the order of
// kDirectionIn, kDirectionOut and kDirectionInOut. With duplicate items the first one wins.
int DirectionOf(std::wstring_view typeText, const std::vector<std::wstring>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == typeText) return static_cast<int>(i);
  }
  return kDirectionNone;
}

// With the values "1", "", "2", "" in four in rows, only the last row goes. The second stays to
// keep the argument positions, and ComposeScriptLineText then reports it as incomplete.
void DropTrailingRows(std::vector<ParameterRow>* rows) {
  while (!rows->empty() && rows->back().value.empty() && rows->back().direction != kDirectionOut) {
    rows->pop_back();
  }
}

std::wstring ScriptStringExpression(std::wstring_view text) {
  // The loop below adds no term for an empty text, which would leave a gap in the argument list.
  if (text.empty()) return L"\"\"";
  std::wstring expression;
  const auto append = [&expression](std::wstring_view term) {
    if (!expression.empty()) expression += L" & ";
    expression += term;
  };
  while (!text.empty()) {
    size_t end = 0;
    while (end < text.size() && !IsLineBreak(text[end])) ++end;
    if (end > 0) append(QuotedLiteral(text.substr(0, end)));
    text.remove_prefix(end);
    if (text.empty()) break;
    // The pair is tested before the single characters, so that CR LF becomes one constant. The
    // text a, CR, LF, LF, b gives "a" & vbCrLf & vbLf & "b".
    if (text.size() > 1 && text[0] == L'\r' && text[1] == L'\n') {
      append(L"vbCrLf");
      text.remove_prefix(2);
    } else {
      append(text[0] == L'\r' ? L"vbCr" : L"vbLf");
      text.remove_prefix(1);
    }
  }
  return expression;
}

bool IsScriptVariableName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxVariableName || !IsAsciiLetter(name[0])) return false;
  for (wchar_t c : name) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != L'_') return false;
  }
  for (std::wstring_view reserved : kReservedScriptNames) {
    if (SameScriptName(name, reserved)) return false;
  }
  return true;
}

std::vector<std::wstring_view> ReservedScriptNames() {
  return std::vector<std::wstring_view>(std::begin(kReservedScriptNames), std::end(kReservedScriptNames));
}

std::wstring CommentLineValue(std::wstring_view value) {
  std::wstring line;
  line.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!IsLineBreak(value[i])) {
      line.push_back(value[i]);
      continue;
    }
    // The blank is written at the first break, then i moves to the last break of the run and the
    // loop's own step goes past it. So a, CR, LF, b gives a, blank, b.
    line.push_back(L' ');
    while (i + 1 < value.size() && IsLineBreak(value[i + 1])) ++i;
  }
  return line;
}

bool NamesTheCall(long callType, std::wstring_view path, std::wstring_view functionName) {
  return !path.empty() && (callType == 0 || !functionName.empty());
}

ScriptLineOutcome ComposeScriptLineText(const ScriptLineFields& fields, std::wstring* line, size_t* failedRow,
                                        size_t* earlierRow) {
  const bool testCall = fields.callType == 0;
  const auto fail = [failedRow](ScriptLineOutcome outcome, size_t row) {
    if (failedRow) *failedRow = row;
    return outcome;
  };
  if (!NamesTheCall(fields.callType, fields.path, fields.functionName)) return fail(ScriptLineOutcome::kIncomplete, kNoRow);

  std::wstring call = L"KELTest.";
  call += testCall ? L"RunTestEx " : L"CallFuncEx ";
  call += ScriptStringExpression(fields.path);
  if (!testCall) {
    call += L",";
    call += ScriptStringExpression(fields.functionName);
  }
  call += fields.runMinimized ? L",TRUE" : L",FALSE";
  call += fields.closeApp ? L",TRUE" : L",FALSE";

  std::wstring declarations;
  std::vector<size_t> variableRows;  // the rows passed as variables so far
  for (size_t i = 0; i < fields.rows.size(); ++i) {
    const ParameterRow& row = fields.rows[i];
    // A test call's rows are all in-parameters.
    const int direction = testCall ? kDirectionIn : row.direction;
    if (row.value.empty() && direction != kDirectionOut) return fail(ScriptLineOutcome::kIncomplete, i);
    call += L", ";
    if (direction == kDirectionIn) {
      call += ScriptStringExpression(row.value);
      continue;
    }
    if (!IsScriptVariableName(row.name)) return fail(ScriptLineOutcome::kNotAVariable, i);
    const size_t earlier = RowOfVariable(fields.rows, variableRows, row.name);
    if (earlier != kNoRow) {
      if (earlierRow) *earlierRow = earlier;
      return fail(ScriptLineOutcome::kSameVariable, i);
    }
    variableRows.push_back(i);
    call += row.name;
    if (direction == kDirectionInOut) {
      declarations += row.name;
      declarations += L" = ";
      declarations += ScriptStringExpression(row.value);
      declarations += L"\n";
    }
  }
  *line = fields.commentBlock + declarations + call;
  return ScriptLineOutcome::kComposed;
}

void RememberTypedRows(const std::vector<ParameterRow>& rows, std::vector<ParameterRow>* typed) {
  std::vector<bool> taken(typed->size(), false);
  for (const ParameterRow& row : rows) {
    const size_t entry = TakeNextOfName(*typed, &taken, row.name);
    if (entry != kNoRow) {
      (*typed)[entry] = row;
      continue;
    }
    typed->push_back(row);
    taken.push_back(true);
  }
}

std::vector<ParameterRow> RowsForNames(const std::vector<std::wstring>& names,
                                       const std::vector<ParameterRow>& typed) {
  std::vector<ParameterRow> rows;
  rows.reserve(names.size());
  std::vector<bool> taken(typed.size(), false);
  for (const std::wstring& name : names) {
    ParameterRow row{name, std::wstring(), kDirectionNone};
    const size_t entry = TakeNextOfName(typed, &taken, name);
    if (entry != kNoRow) {
      row.value = typed[entry].value;
      row.direction = typed[entry].direction;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool IsAcceptedRunnerVersion(std::wstring_view version) {
  if (version == L"7.00.0.0") return false;
  unsigned long numbers[4] = {};
  if (!SplitFourNumbers(version, numbers)) return true;
  return numbers[0] > 8 || (numbers[0] == 8 && numbers[1] >= 2);
}

std::wstring FileSystemFolderOf(std::wstring_view path) {
  const size_t last = path.rfind(L'\\');
  return last == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, last + 1));
}

// Drops the final backslash, so \a\b gives \a. A path whose only backslash is its first character
// gives an empty text, just as one without a backslash does.
std::wstring ArcheonFolderOf(std::wstring_view path) {
  const size_t last = path.rfind(L'\\');
  return last == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, last));
}

std::wstring BrowseStartFolder(std::wstring_view runnerHomeFolder) {
  // The suffix brings its own leading backslash, so a home folder that ends in one would give two
  // in a row.
  return std::wstring(runnerHomeFolder) + L"\\tmp\\";
}

std::wstring DoubleBackslashes(std::wstring_view path) {
  std::wstring doubled;
  // Room for the worst case, a path of backslashes only.
  doubled.reserve(path.size() * 2);
  for (wchar_t c : path) {
    doubled.push_back(c);
    if (c == L'\\') doubled.push_back(L'\\');
  }
  return doubled;
}

}  // namespace pontis
