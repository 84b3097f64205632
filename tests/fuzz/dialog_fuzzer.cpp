// libFuzzer target for the rules of the authoring dialogs: the script line composed from the
// dialog's fields and rows (read back as the host's script language reads it: a raw line
// break inside a literal, or a variable that is no plain name, fails), the rows that count,
// the comment values, the names a variable may have, the rows read again for new names, the
// accepted runner versions, and the remembered folders. Input fields: a flags unit (bit 0:
// function call, bit 1: run minimized, bit 2: close the runner; the whole unit also picks a
// reserved name, whose letters the path's units put in upper or lower case), the path, the
// function name, the comment block, a version text, then per row a direction unit ('0' in,
// '1' out, '2' inout, else none), its name and its value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_rules.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("dialog_fuzzer", what);
}

bool Take(std::wstring_view* text, std::wstring_view part) {
  if (text->substr(0, part.size()) != part) return false;
  text->remove_prefix(part.size());
  return true;
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool IsLineBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

// Reads a script string literal at the start of `text` as the host's script language does:
// between double quotes, a doubled quote standing for one. A line break ends the line, so a
// literal holding one raw is broken and fails the target.
bool ReadLiteral(std::wstring_view* text, std::wstring* value) {
  std::wstring_view t = *text;
  if (t.empty() || t[0] != L'"') return false;
  t.remove_prefix(1);
  for (;;) {
    if (t.empty()) return false;
    Check(!IsLineBreak(t[0]), "a literal holds a raw line break");
    if (t[0] == L'"') {
      if (t.size() > 1 && t[1] == L'"') {
        value->push_back(L'"');
        t.remove_prefix(2);
        continue;
      }
      t.remove_prefix(1);
      break;
    }
    value->push_back(t[0]);
    t.remove_prefix(1);
  }
  *text = t;
  return true;
}

// Reads a string expression: literals and the line-break constants joined by " & ".
bool ReadExpression(std::wstring_view* text, std::wstring* value) {
  for (bool first = true;; first = false) {
    if (!first && !Take(text, L" & ")) return true;
    if (Take(text, L"vbCrLf")) {
      value->append(L"\r\n");
    } else if (Take(text, L"vbCr")) {
      value->push_back(L'\r');
    } else if (Take(text, L"vbLf")) {
      value->push_back(L'\n');
    } else if (!ReadLiteral(text, value)) {
      return false;
    }
  }
}

// The version rule told another way: four dot-separated runs of digits compared as numbers
// of any length (leading zeros dropped), refused below 8.2.
bool ReferenceAccepted(std::wstring_view version) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : version) {
    if (c == L'.') parts.emplace_back();
    else parts.back().push_back(c);
  }
  if (parts.size() != 4) return true;
  for (std::wstring& part : parts) {
    if (part.empty()) return true;
    for (wchar_t c : part) {
      if (c < L'0' || c > L'9') return true;
    }
    part.erase(0, part.find_first_not_of(L'0'));
  }
  const auto less = [](const std::wstring& a, const std::wstring& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  if (less(parts[0], L"8")) return false;
  if (parts[0] == L"8" && less(parts[1], L"2")) return false;
  return true;
}

void CheckFolders(const std::wstring& path) {
  const std::wstring fileSystem = pontis::FileSystemFolderOf(path);
  const std::wstring archeon = pontis::ArcheonFolderOf(path);
  const std::size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos) {
    Check(fileSystem.empty() && archeon.empty(), "a folder of a path without a backslash");
  } else {
    Check(fileSystem == archeon + L"\\", "the two folders differ by more than the last backslash");
    Check(path.compare(0, fileSystem.size(), fileSystem) == 0, "a folder that does not start the path");
    Check(path.find(L'\\', fileSystem.size()) == std::wstring::npos, "a backslash after the folder");
  }

  const std::wstring doubled = pontis::DoubleBackslashes(path);
  std::wstring undone;
  for (std::size_t i = 0; i < doubled.size(); ++i) {
    undone.push_back(doubled[i]);
    if (doubled[i] == L'\\') {
      Check(i + 1 < doubled.size() && doubled[i + 1] == L'\\', "a backslash not doubled");
      ++i;
    }
  }
  Check(undone == path, "the doubled path does not give the path back");
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c; }
std::wstring Lower(std::wstring_view text) {
  std::wstring lower;
  for (wchar_t c : text) lower.push_back(Lower(c));
  return lower;
}

// The variable-name rule told another way: a plain name that is none of the reserved names,
// each compared in lower case.
bool ReferenceVariableName(const std::wstring& name) {
  if (name.empty() || name.size() > 255 || !IsAsciiLetter(name[0])) return false;
  for (wchar_t c : name) {
    if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'_') return false;
  }
  for (std::wstring_view reserved : pontis::ReservedScriptNames()) {
    if (Lower(reserved) == Lower(name)) return false;
  }
  return true;
}

void CheckNames(const std::vector<std::wstring>& names, unsigned pick, const std::wstring& caseMask) {
  for (const std::wstring& name : names) {
    Check(pontis::IsScriptVariableName(name) == ReferenceVariableName(name), "the variable-name rule misjudged a name");
    std::wstring flipped = name;
    for (std::size_t i = 0; i < flipped.size(); ++i) flipped[i] = (i % 2) ? Upper(flipped[i]) : Lower(flipped[i]);
    Check(pontis::IsScriptVariableName(flipped) == pontis::IsScriptVariableName(name), "a name's case changed the rule");
  }
  const std::vector<std::wstring_view> reserved = pontis::ReservedScriptNames();
  std::wstring word(reserved[pick % reserved.size()]);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool upper = i < caseMask.size() && (caseMask[i] & 1);
    word[i] = upper ? Upper(word[i]) : Lower(word[i]);
  }
  Check(!pontis::IsScriptVariableName(word), "a reserved name was taken for a variable");
}

// Rows read again keep, per name in order, the value and direction the name had.
void CheckRowsForNames(const std::vector<pontis::ParameterRow>& previous) {
  std::vector<std::wstring> names;
  for (auto it = previous.rbegin(); it != previous.rend(); ++it) names.push_back(it->name);
  names.push_back(L"new");
  const std::vector<pontis::ParameterRow> rows = pontis::RowsForNames(names, previous);
  Check(rows.size() == names.size(), "a row per name");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Check(rows[i].name == names[i], "a row of another name");
    // The k-th row of a name from the start of names is the k-th one of previous.
    std::size_t k = 0;
    for (std::size_t j = 0; j < i; ++j) k += names[j] == names[i] ? 1 : 0;
    const pontis::ParameterRow* source = nullptr;
    for (const pontis::ParameterRow& row : previous) {
      if (row.name == names[i] && k-- == 0) {
        source = &row;
        break;
      }
    }
    Check(source ? rows[i].value == source->value && rows[i].direction == source->direction
                 : rows[i].value.empty() && rows[i].direction == pontis::kDirectionNone,
          "a row read again did not keep what its name had");
  }
  // Remembered over what was typed for any list before, the rows read again for their own
  // names are the rows as they stand.
  std::vector<pontis::ParameterRow> typed = rows;
  pontis::RememberTypedRows(previous, &typed);
  std::vector<std::wstring> ownNames;
  for (const pontis::ParameterRow& row : previous) ownNames.push_back(row.name);
  const std::vector<pontis::ParameterRow> again = pontis::RowsForNames(ownNames, typed);
  for (std::size_t i = 0; i < again.size(); ++i) {
    Check(again[i].value == previous[i].value && again[i].direction == previous[i].direction,
          "what was typed last for a name was not kept");
  }
}

void CheckRows(std::vector<pontis::ParameterRow> rows) {
  const std::vector<pontis::ParameterRow> before = rows;
  pontis::DropTrailingRows(&rows);
  Check(rows.size() <= before.size(), "rows were added");
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i < rows.size()) {
      Check(rows[i].name == before[i].name && rows[i].value == before[i].value &&
                rows[i].direction == before[i].direction,
            "a kept row changed");
    } else {
      Check(before[i].value.empty() && before[i].direction != pontis::kDirectionOut, "a row that says something was dropped");
    }
  }
  Check(rows.empty() || !rows.back().value.empty() || rows.back().direction == pontis::kDirectionOut,
        "a trailing row that says nothing was kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  pontis::ScriptLineFields fields;
  const unsigned flags = input.NextNumber();
  fields.callType = (flags & 1u) ? static_cast<long>(flags) : 0;
  fields.runMinimized = (flags & 2u) != 0;
  fields.closeApp = (flags & 4u) != 0;
  fields.path = input.Next();
  fields.functionName = input.Next();
  fields.commentBlock = input.Next();
  const std::wstring version = input.Next();
  while (!input.AtEnd()) {
    pontis::ParameterRow row;
    const int unit = static_cast<int>(input.NextNumber()) - '0';
    row.direction = unit >= 0 && unit <= 2 ? unit : pontis::kDirectionNone;
    row.name = input.Next();
    row.value = input.Next();
    fields.rows.push_back(row);
  }

  Check(pontis::IsAcceptedRunnerVersion(version) == ReferenceAccepted(version), "the version rule misjudged a version");
  CheckFolders(fields.path);
  CheckRows(fields.rows);
  CheckRowsForNames(fields.rows);
  std::vector<std::wstring> names = {fields.path, fields.functionName};
  for (const pontis::ParameterRow& row : fields.rows) names.push_back(row.name);
  CheckNames(names, flags, fields.path);
  std::vector<const std::wstring*> texts = {&fields.path, &fields.functionName};
  for (const pontis::ParameterRow& row : fields.rows) texts.push_back(&row.value);
  for (const std::wstring* text : texts) {
    const std::wstring expression = pontis::ScriptStringExpression(*text);
    std::wstring_view rest = expression;
    std::wstring value;
    Check(ReadExpression(&rest, &value) && rest.empty() && value == *text, "a string expression does not read back");
  }
  for (const std::wstring* text : {&fields.path, &fields.functionName, &fields.commentBlock}) {
    const std::wstring value = pontis::CommentLineValue(*text);
    std::wstring expected;
    for (std::size_t i = 0; i < text->size(); ++i) {
      if (!IsLineBreak((*text)[i])) {
        expected.push_back((*text)[i]);
      } else if (i == 0 || !IsLineBreak((*text)[i - 1])) {
        expected.push_back(L' ');
      }
    }
    Check(value == expected, "a comment value is not its text with each run of line breaks one blank");
  }

  // What the line must come to: the first row that fails decides.
  const bool testCall = fields.callType == 0;
  pontis::ScriptLineOutcome expected = pontis::ScriptLineOutcome::kComposed;
  std::size_t expectedRow = 0;
  std::size_t expectedEarlier = pontis::kNoRow;
  std::vector<std::size_t> variables;  // rows passed as variables so far
  if (fields.path.empty() || (!testCall && fields.functionName.empty())) {
    expected = pontis::ScriptLineOutcome::kIncomplete;
    expectedRow = pontis::kNoRow;
  } else {
    for (std::size_t i = 0; i < fields.rows.size(); ++i) {
      const int direction = testCall ? pontis::kDirectionIn : fields.rows[i].direction;
      if (fields.rows[i].value.empty() && direction != pontis::kDirectionOut) {
        expected = pontis::ScriptLineOutcome::kIncomplete;
        expectedRow = i;
        break;
      }
      if (direction == pontis::kDirectionIn) continue;
      if (!pontis::IsScriptVariableName(fields.rows[i].name)) {
        expected = pontis::ScriptLineOutcome::kNotAVariable;
        expectedRow = i;
        break;
      }
      for (std::size_t earlier : variables) {
        if (Lower(fields.rows[earlier].name) == Lower(fields.rows[i].name)) {
          expectedEarlier = earlier;
          break;
        }
      }
      if (expectedEarlier != pontis::kNoRow) {
        expected = pontis::ScriptLineOutcome::kSameVariable;
        expectedRow = i;
        break;
      }
      variables.push_back(i);
    }
  }
  std::wstring line = L"untouched";
  std::size_t failedRow = fields.rows.size();
  std::size_t earlierRow = pontis::kNoRow;
  const pontis::ScriptLineOutcome outcome = pontis::ComposeScriptLineText(fields, &line, &failedRow, &earlierRow);
  Check(outcome == expected, "the line's outcome is not that of its first failing row");
  Check(earlierRow == expectedEarlier, "the earlier row of a variable is not the one named");
  if (outcome != pontis::ScriptLineOutcome::kComposed) {
    Check(line == L"untouched", "a refused line was composed");
    Check(failedRow == expectedRow, "the refused row is not the first that fails");
    return 0;
  }

  // Read the line back: comment block, one assignment per inout argument, the call.
  std::wstring_view rest = line;
  Check(Take(&rest, fields.commentBlock), "the line does not start with the comment block");
  for (const pontis::ParameterRow& row : fields.rows) {
    if (testCall || row.direction != pontis::kDirectionInOut) continue;
    std::wstring value;
    Check(Take(&rest, row.name) && Take(&rest, L" = ") && ReadExpression(&rest, &value) && value == row.value &&
              Take(&rest, L"\n"),
          "an inout argument's assignment does not read back");
  }
  std::wstring path;
  Check(Take(&rest, testCall ? L"KELTest.RunTestEx " : L"KELTest.CallFuncEx ") && ReadExpression(&rest, &path) &&
            path == fields.path,
        "the call does not start with the path");
  if (!testCall) {
    std::wstring name;
    Check(Take(&rest, L",") && ReadExpression(&rest, &name) && name == fields.functionName,
          "the function name does not follow the path");
  }
  Check(Take(&rest, fields.runMinimized ? L",TRUE" : L",FALSE") && Take(&rest, fields.closeApp ? L",TRUE" : L",FALSE"),
        "the flags do not follow");
  for (const pontis::ParameterRow& row : fields.rows) {
    const int direction = testCall ? pontis::kDirectionIn : row.direction;
    Check(Take(&rest, L", "), "an argument is not set off by a comma");
    if (direction == pontis::kDirectionIn) {
      std::wstring value;
      Check(ReadExpression(&rest, &value) && value == row.value, "an in argument does not read back");
    } else {
      Check(Take(&rest, row.name), "an out or inout argument is not its variable");
      bool plain = !row.name.empty() && IsAsciiLetter(row.name[0]);
      for (wchar_t c : row.name) plain = plain && (IsAsciiLetter(c) || (c >= L'0' && c <= L'9') || c == L'_');
      Check(plain, "a variable's name is not letters, digits and underscores after a letter");
    }
  }
  Check(rest.empty(), "the line goes on after the call");
  return 0;
}
