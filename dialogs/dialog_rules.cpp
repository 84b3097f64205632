#include "dialogs/dialog_rules.h"

#include "support/text_format.h"

namespace pontis {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsLineBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

// The longest variable name the host's script language takes.
constexpr size_t kMaxVariableName = 255;

// Words of the host's script language that cannot name a variable, in lower case.
constexpr std::wstring_view kReservedWords[] = {
    L"and", L"byref", L"byval", L"call", L"case", L"class", L"const", L"dim", L"do", L"each",
    L"else", L"elseif", L"empty", L"end", L"eqv", L"erase", L"exit", L"false", L"for", L"function",
    L"get", L"goto", L"if", L"imp", L"in", L"is", L"let", L"loop", L"me", L"mod", L"new", L"next",
    L"not", L"nothing", L"null", L"on", L"option", L"or", L"preserve", L"private", L"public",
    L"redim", L"rem", L"resume", L"select", L"set", L"stop", L"sub", L"then", L"to", L"true",
    L"until", L"wend", L"while", L"with", L"xor",
};

bool IsReservedWord(std::wstring_view name) {
  std::wstring lower(name);
  for (wchar_t& c : lower) c = AsciiLower(c);
  for (std::wstring_view word : kReservedWords) {
    if (lower == word) return true;
  }
  return false;
}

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

}  // namespace

int DirectionOf(std::wstring_view typeText, const std::vector<std::wstring>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == typeText) return static_cast<int>(i);
  }
  return kDirectionNone;
}

void DropTrailingRows(std::vector<ParameterRow>* rows) {
  while (!rows->empty() && rows->back().value.empty() && rows->back().direction != kDirectionOut) {
    rows->pop_back();
  }
}

std::wstring ScriptStringExpression(std::wstring_view text) {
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
  return !IsReservedWord(name);
}

std::wstring CommentLineValue(std::wstring_view value) {
  std::wstring line;
  line.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!IsLineBreak(value[i])) {
      line.push_back(value[i]);
      continue;
    }
    line.push_back(L' ');
    while (i + 1 < value.size() && IsLineBreak(value[i + 1])) ++i;
  }
  return line;
}

ScriptLineOutcome ComposeScriptLineText(const ScriptLineFields& fields, std::wstring* line, size_t* failedRow) {
  const bool testCall = fields.callType == 0;
  if (fields.path.empty() || (!testCall && fields.functionName.empty())) return ScriptLineOutcome::kIncomplete;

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
  for (size_t i = 0; i < fields.rows.size(); ++i) {
    const ParameterRow& row = fields.rows[i];
    // A test call's rows are all in-parameters.
    const int direction = testCall ? kDirectionIn : row.direction;
    if (row.value.empty() && direction != kDirectionOut) return ScriptLineOutcome::kIncomplete;
    call += L", ";
    if (direction == kDirectionIn) {
      call += ScriptStringExpression(row.value);
      continue;
    }
    if (!IsScriptVariableName(row.name)) {
      if (failedRow) *failedRow = i;
      return ScriptLineOutcome::kNotAVariable;
    }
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

std::wstring ArcheonFolderOf(std::wstring_view path) {
  const size_t last = path.rfind(L'\\');
  return last == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, last));
}

std::wstring BrowseStartFolder(std::wstring_view runnerHomeFolder) {
  return std::wstring(runnerHomeFolder) + L"\\tmp\\";
}

std::wstring DoubleBackslashes(std::wstring_view path) {
  std::wstring doubled;
  doubled.reserve(path.size() * 2);
  for (wchar_t c : path) {
    doubled.push_back(c);
    if (c == L'\\') doubled.push_back(L'\\');
  }
  return doubled;
}

}  // namespace pontis
