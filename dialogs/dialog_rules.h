#pragma once
// Rules of the authoring dialogs that need no Windows: the script line composed from the
// dialog's fields and list rows, the rows that count, the installed runner versions that
// are accepted, and the folders remembered for the next browse. The dialog
// calls them with the texts of its controls.

#include <string>
#include <string_view>
#include <vector>

namespace pontis {

// Directions of a function argument, as positions of the Type box's items.
inline constexpr int kDirectionIn = 0;
inline constexpr int kDirectionOut = 1;
inline constexpr int kDirectionInOut = 2;
// The direction of a row whose type text is none of the Type box's items (also empty).
inline constexpr int kDirectionNone = -1;

// One row of the parameter list: column 0, column 1 and the direction of column 2.
struct ParameterRow {
  std::wstring name;
  std::wstring value;
  int direction = kDirectionIn;
};

// The position of typeText among items (exact, case-sensitive match), or kDirectionNone.
int DirectionOf(std::wstring_view typeText, const std::vector<std::wstring>& items);

// Drops the trailing rows that say nothing: while the last row has an empty value and is
// not an out argument. Rows before a row with a value stay, empty or not.
void DropTrailingRows(std::vector<ParameterRow>* rows);

// text as a string expression of the host's script language that stays on one line and
// gives exactly text: a literal between double quotes, each double quote inside doubled. A
// line break cannot stand inside a literal, so a text holding CR or LF is its pieces joined
// by " & " with the language's constants vbCrLf, vbCr and vbLf ("a" & vbLf & "b"); empty
// pieces are left out. An empty text is "".
std::wstring ScriptStringExpression(std::wstring_view text);

// True when name can stand in the line as a variable of the host's script language: 1 to
// 255 characters, an ASCII letter first and ASCII letters, digits or underscores after it,
// and none of the names the test script already has (ReservedScriptNames), compared without
// regard to case as the language compares names. Names of out and inout arguments must
// pass: a keyword breaks the line, a built-in function or constant takes the place of the
// variable so that the answer is lost, and a host object would be overwritten.
bool IsScriptVariableName(std::wstring_view name);

// The names a host test script has before its first line, in their usual spelling: the
// language's statements and keywords (reserved words included), its built-in functions,
// constants and objects, and the host's objects (WScript, and KELTest, the engine).
std::vector<std::wstring_view> ReservedScriptNames();

// A value for a line of the comment block: each run of line breaks (CR, LF) becomes one
// blank, so that the value cannot end its comment line and start a line of code.
std::wstring CommentLineValue(std::wstring_view value);

// What the script line is made of. callType 0 is a test call (RunTestEx); any other value
// a function call (CallFuncEx) of functionName.
struct ScriptLineFields {
  long callType = 0;
  std::wstring path;
  std::wstring functionName;
  bool runMinimized = true;
  bool closeApp = false;
  std::vector<ParameterRow> rows;  // as DropTrailingRows left them
  std::wstring commentBlock;       // put first, as it is; empty for none
};

enum class ScriptLineOutcome {
  kComposed,
  kIncomplete,    // a required text is empty: the path, the function name or a row's value
  kNotAVariable,  // the name of an out or inout argument is not a script variable name
  // An out or inout argument names the variable of an earlier one (names compared without
  // regard to case): both would pass one variable, so the values typed and the answers of
  // all but the last are lost.
  kSameVariable,
};

// True when the texts that name the call are there: the path, and for a function call
// (callType other than 0) the function name. Without them no line is composed and no rows can
// be read.
bool NamesTheCall(long callType, std::wstring_view path, std::wstring_view functionName);

// The failed row of an incomplete line whose path or function name is empty.
inline constexpr size_t kNoRow = static_cast<size_t>(-1);

// Composes the host script line: the comment block, one assignment line per inout argument,
// then the call line (lines separated by line feeds, none after the call line). Typed texts
// (path, function name, values) become string expressions (ScriptStringExpression); names
// of out and inout arguments are written as they are, as the script's variables. Rows are
// checked in order and the first that fails decides; *failedRow (when given) is its index,
// or kNoRow when the path or the function name is missing, and for kSameVariable
// *earlierRow (when given) is the index of the earlier row of that variable. *line is set
// only when composed.
ScriptLineOutcome ComposeScriptLineText(const ScriptLineFields& fields, std::wstring* line,
                                        size_t* failedRow = nullptr, size_t* earlierRow = nullptr);

// What the author typed, kept per name across readings of the rows: the k-th row of a name
// in rows replaces the k-th entry of that name in *typed, or is added after them (names
// compared exactly). Entries of names that rows do not have stay, so that a list read for a
// path typed on the way (and left again) loses nothing typed before it.
void RememberTypedRows(const std::vector<ParameterRow>& rows, std::vector<ParameterRow>* typed);

// The rows for names read again: the k-th row of a name takes the value and direction of
// the k-th entry of that name in typed (names compared exactly), so that nothing typed for
// a name is lost; every other row starts with no value and kDirectionNone.
std::vector<ParameterRow> RowsForNames(const std::vector<std::wstring>& names,
                                       const std::vector<ParameterRow>& typed);

// True when the runner version text read from the registry is accepted: "7.00.0.0" and
// every version of four dot-separated decimal numbers below 8.2 are refused; 8.2 and later,
// and any text not of that form, are accepted.
bool IsAcceptedRunnerVersion(std::wstring_view version);

// The file-system folder remembered for a chosen or confirmed path: the path up to and
// including its last backslash; empty when it has none.
std::wstring FileSystemFolderOf(std::wstring_view path);
// The Archeon folder remembered for a chosen or confirmed Archeon path: the path up to, not
// including, its last backslash; empty when it has none.
std::wstring ArcheonFolderOf(std::wstring_view path);

// Where a first browse starts when nothing is remembered: the runner's home folder and
// "\tmp\" (an empty home folder gives the suffix alone).
std::wstring BrowseStartFolder(std::wstring_view runnerHomeFolder);

// The module path as the runner's LoadModule takes it from the dialog: each backslash
// doubled.
std::wstring DoubleBackslashes(std::wstring_view path);

}  // namespace pontis
