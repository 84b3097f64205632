#include "dialogs/dialog_rules.h"

namespace pontis {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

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

std::wstring ScriptStringLiteral(std::wstring_view text) {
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

ScriptLineOutcome ComposeScriptLineText(const ScriptLineFields& fields, std::wstring* line) {
  const bool testCall = fields.callType == 0;
  if (fields.path.empty() || (!testCall && fields.functionName.empty())) return ScriptLineOutcome::kIncomplete;

  std::wstring call = L"KELTest.";
  call += testCall ? L"RunTestEx " : L"CallFuncEx ";
  call += ScriptStringLiteral(fields.path);
  if (!testCall) {
    call += L",";
    call += ScriptStringLiteral(fields.functionName);
  }
  call += fields.runMinimized ? L",TRUE" : L",FALSE";
  call += fields.closeApp ? L",TRUE" : L",FALSE";

  std::wstring declarations;
  for (const ParameterRow& row : fields.rows) {
    // A test call's rows are all in-parameters.
    const int direction = testCall ? kDirectionIn : row.direction;
    if (row.value.empty() && direction != kDirectionOut) return ScriptLineOutcome::kIncomplete;
    call += L", ";
    if (direction == kDirectionIn) {
      call += ScriptStringLiteral(row.value);
      continue;
    }
    call += row.name;
    if (direction == kDirectionInOut) {
      declarations += row.name;
      declarations += L" = ";
      declarations += ScriptStringLiteral(row.value);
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
