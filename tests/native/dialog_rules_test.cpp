#include "dialogs/dialog_rules.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

namespace pontis {
namespace {

using Rows = std::vector<ParameterRow>;

// Item texts for the DirectionOf tests only; the composing tests put the direction constants
// straight into their rows.
const std::vector<std::wstring> kTypeItems = {L"in", L"out", L"inout"};

// Call type 0, which needs no function name. runMinimized and closeApp keep their defaults, which
// appear as TRUE,FALSE in the expected lines, so changing a default breaks many tests here.
ScriptLineFields TestCall(Rows rows) {
  ScriptLineFields fields;
  fields.callType = 0;
  fields.path = L"C:\\Work\\Login";
  fields.rows = std::move(rows);
  return fields;
}

// Call type 1, which cannot be composed without a function name. The direction of each row decides
// whether its value, its name or both reach the script.
ScriptLineFields FunctionCall(Rows rows) {
  ScriptLineFields fields;
  fields.callType = 1;
  fields.path = L"C:\\Lib\\util";
  fields.functionName = L"f";
  fields.rows = std::move(rows);
  return fields;
}

// Expects success and returns the line. The marker makes the caller's comparison fail too if
// kComposed is reported without anything being written.
std::wstring Composed(const ScriptLineFields& fields) {
  std::wstring line = L"(untouched)";
  EXPECT_EQ(ScriptLineOutcome::kComposed, ComposeScriptLineText(fields, &line));
  return line;
}

// Values follow the two flags as quoted literals in row order. Without rows the line ends at the
// second flag, with no trailing comma.
TEST(ComposeScriptLineTest, TestCallLines) {
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\", \"b\"",
            Composed(TestCall({{L"p1", L"a"}, {L"p2", L"b"}})));
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE", Composed(TestCall({})));

  // Both flags are reversed against their defaults: runMinimized is printed first, closeApp
  // second.
  ScriptLineFields closeOnly = TestCall({});
  closeOnly.runMinimized = false;
  closeOnly.closeApp = true;
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",FALSE,TRUE", Composed(closeOnly));

  // A test call takes every row as a value, whatever its direction says.
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\"",
            Composed(TestCall({{L"p1", L"a", kDirectionOut}})));
}

// An in row passes its value as a literal, an out row only its name, and an inout row both. So z
// with the value 3 gives the line z = "3" above the call and a bare z as the last argument.
TEST(ComposeScriptLineTest, FunctionCallLines) {
  ScriptLineFields fields = FunctionCall({{L"x", L"1", kDirectionIn}, {L"y", L"", kDirectionOut},
                                          {L"z", L"3", kDirectionInOut}});
  fields.runMinimized = false;
  fields.closeApp = true;
  EXPECT_EQ(L"z = \"3\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",FALSE,TRUE, \"1\", y, z", Composed(fields));

  // An out row is complete with an empty value, because only its name is written.
  EXPECT_EQ(L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, y",
            Composed(FunctionCall({{L"y", L"", kDirectionOut}})));
  // A type text that is none of the items makes the row a variable, like out.
  EXPECT_EQ(L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, w",
            Composed(FunctionCall({{L"w", L"9", kDirectionNone}})));
  // Two inout rows: their assignments in row order, before the call.
  EXPECT_EQ(L"a = \"1\"\nb = \"2\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, a, b",
            Composed(FunctionCall({{L"a", L"1", kDirectionInOut}, {L"b", L"2", kDirectionInOut}})));
}

// The block brings its own final line break and is put in front unchanged, ahead of the inout
// assignments as well as the call.
TEST(ComposeScriptLineTest, CommentBlockComesFirst) {
  ScriptLineFields fields = FunctionCall({{L"z", L"3", kDirectionInOut}});
  fields.commentBlock = L"'Kovrin test from:\n'Server:  S\n'Domain:  D\n'Project: P\n";
  EXPECT_EQ(L"'Kovrin test from:\n'Server:  S\n'Domain:  D\n'Project: P\nz = \"3\"\n"
            L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, z",
            Composed(fields));
}

// Every typed text is a string literal of the script, so a double quote cannot end it early.
TEST(ComposeScriptLineTest, DoubleQuotesInTypedTextsAreDoubled) {
  // The value of z is a single quote: doubling makes two, and the enclosing quotes make four in
  // the script. The path and the function name are doubled in the same way.
  ScriptLineFields fields = FunctionCall({{L"x", L"say \"hi\"", kDirectionIn}, {L"z", L"\"", kDirectionInOut}});
  fields.path = L"C:\\a\"b";
  fields.functionName = L"f\"";
  EXPECT_EQ(L"z = \"\"\"\"\nKELTest.CallFuncEx \"C:\\a\"\"b\",\"f\"\"\",TRUE,FALSE, \"say \"\"hi\"\"\", z",
            Composed(fields));
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"\"\"\"\"\"",
            Composed(TestCall({{L"p1", L"\"\""}})));
}

// A typed text holding line breaks (a program can set one) stays on the line: its pieces are
// joined with the script's line-break constants.
TEST(ComposeScriptLineTest, LineBreaksInTypedTextsKeepTheCallOnOneLine) {
  // A CR with an LF behind it counts as one break and becomes vbCrLf, while the lone CR in the
  // path becomes vbCr. A raw break would end the script line inside a literal.
  ScriptLineFields fields = FunctionCall({{L"x", L"a\nb", kDirectionIn}, {L"z", L"c\r\nd", kDirectionInOut}});
  fields.path = L"C:\\Lib\r\\util";
  EXPECT_EQ(L"z = \"c\" & vbCrLf & \"d\"\n"
            L"KELTest.CallFuncEx \"C:\\Lib\" & vbCr & \"\\util\",\"f\",TRUE,FALSE, \"a\" & vbLf & \"b\", z",
            Composed(fields));
}

TEST(ComposeScriptLineTest, OutAndInoutNamesMustBeScriptVariables) {
  struct Case {
    Rows rows;
    ScriptLineOutcome outcome;
    size_t failedRow;            // for a refusal
    size_t earlierRow = kNoRow;  // for kSameVariable
  };
  const Case kCases[] = {
      {{{L"my arg", L"", kDirectionOut}}, ScriptLineOutcome::kNotAVariable, 0},
      {{{L"x", L"1", kDirectionIn}, {L"", L"3", kDirectionInOut}}, ScriptLineOutcome::kNotAVariable, 1},
      {{{L"a\"b", L"9", kDirectionNone}}, ScriptLineOutcome::kNotAVariable, 0},
      // An in argument's name is not written, so any name serves.
      {{{L"my arg", L"1", kDirectionIn}, {L"y", L"", kDirectionOut}}, ScriptLineOutcome::kComposed, 0},
      // The first row that fails decides.
      {{{L"x", L"", kDirectionIn}, {L"bad name", L"", kDirectionOut}}, ScriptLineOutcome::kIncomplete, 0},
      {{{L"bad name", L"", kDirectionOut}, {L"x", L"", kDirectionIn}, {L"y", L"1", kDirectionIn}},
       ScriptLineOutcome::kNotAVariable, 0},
      // The row that is missing its value is named too.
      {{{L"x", L"1", kDirectionIn}, {L"y", L"", kDirectionOut}, {L"z", L"", kDirectionInOut}, {L"w", L"4"}},
       ScriptLineOutcome::kIncomplete, 2},
      // Names the script has already: the engine, a host object, a built-in function.
      {{{L"x", L"1", kDirectionIn}, {L"KELTest", L"", kDirectionOut}}, ScriptLineOutcome::kNotAVariable, 1},
      {{{L"wscript", L"2", kDirectionInOut}}, ScriptLineOutcome::kNotAVariable, 0},
      {{{L"dATE", L"", kDirectionOut}}, ScriptLineOutcome::kNotAVariable, 0},
      // Each out or inout argument a variable of its own, names compared without regard to case.
      {{{L"x", L"1", kDirectionInOut}, {L"x", L"2", kDirectionInOut}, {L"X", L"3", kDirectionInOut}},
       ScriptLineOutcome::kSameVariable, 1, 0},
      {{{L"a", L"", kDirectionOut}, {L"b", L"1", kDirectionIn}, {L"c", L"", kDirectionOut}, {L"A", L"3", kDirectionNone}},
       ScriptLineOutcome::kSameVariable, 3, 0},
      {{{L"x", L"1", kDirectionIn}, {L"y", L"", kDirectionOut}, {L"x", L"", kDirectionOut}, {L"X", L"5", kDirectionIn}},
       ScriptLineOutcome::kComposed, 0},
      {{{L"x", L"", kDirectionOut}, {L"x2", L"", kDirectionOut}}, ScriptLineOutcome::kComposed, 0},
      // The first row that fails decides.
      {{{L"x", L"", kDirectionOut}, {L"X", L"", kDirectionOut}, {L"bad name", L"", kDirectionOut}},
       ScriptLineOutcome::kSameVariable, 1, 0},
      {{{L"x", L"", kDirectionOut}, {L"bad name", L"", kDirectionOut}, {L"X", L"", kDirectionOut}},
       ScriptLineOutcome::kNotAVariable, 1},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    std::wstring line = L"(untouched)";
    size_t failedRow = 99;
    size_t earlierRow = kNoRow;
    EXPECT_EQ(kCases[i].outcome, ComposeScriptLineText(FunctionCall(kCases[i].rows), &line, &failedRow, &earlierRow))
        << "case " << i;
    if (kCases[i].outcome != ScriptLineOutcome::kComposed) {
      EXPECT_EQ(kCases[i].failedRow, failedRow) << "case " << i;
    }
    EXPECT_EQ(kCases[i].earlierRow, earlierRow) << "case " << i;
    EXPECT_EQ(kCases[i].outcome == ScriptLineOutcome::kComposed, line != L"(untouched)") << "case " << i;
  }
  // A test call writes no names.
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\"",
            Composed(TestCall({{L"my arg", L"a", kDirectionOut}})));
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\", \"b\"",
            Composed(TestCall({{L"x", L"a", kDirectionOut}, {L"x", L"b", kDirectionOut}})));
}

TEST(ComposeScriptLineTest, IncompleteFieldsComposeNothing) {
  ScriptLineFields noPath = TestCall({});
  noPath.path.clear();
  ScriptLineFields noFunction = FunctionCall({});
  noFunction.functionName.clear();
  ScriptLineFields functionNameInTestCall = TestCall({});  // not needed there
  functionNameInTestCall.functionName.clear();
  ScriptLineFields noPathNorRows = FunctionCall({{L"x", L""}, {L"y", L"1"}});
  noPathNorRows.path.clear();
  const struct {
    ScriptLineFields fields;
    size_t failedRow;  // the row missing its value, or kNoRow for the path or function name
  } kIncomplete[] = {
      {noPath, kNoRow},
      {noFunction, kNoRow},
      {noPathNorRows, kNoRow},  // the path and function name come before the rows
      {TestCall({{L"p1", L""}, {L"p2", L"b"}}), 0},
      {TestCall({{L"p1", L"a"}, {L"p2", L""}, {L"p3", L"c"}}), 1},
      {FunctionCall({{L"x", L"", kDirectionIn}, {L"y", L"", kDirectionOut}}), 0},
      {FunctionCall({{L"z", L"", kDirectionInOut}}), 0},
      {FunctionCall({{L"y", L"", kDirectionOut}, {L"w", L"", kDirectionNone}}), 1},
  };
  for (size_t i = 0; i < sizeof(kIncomplete) / sizeof(kIncomplete[0]); ++i) {
    std::wstring line = L"(untouched)";
    size_t failedRow = 99;
    EXPECT_EQ(ScriptLineOutcome::kIncomplete, ComposeScriptLineText(kIncomplete[i].fields, &line, &failedRow))
        << "case " << i;
    EXPECT_EQ(kIncomplete[i].failedRow, failedRow) << "case " << i;
    EXPECT_EQ(L"(untouched)", line) << "case " << i;
  }
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE", Composed(functionNameInTestCall));
}

TEST(ScriptStringExpressionTest, Cases) {
  struct Case {
    const wchar_t* text;
    const wchar_t* expression;
  };
  // Text between breaks is quoted, and a break at either end or beside another break adds no empty
  // literal, so a lone line feed is just vbLf. Pairing runs from left to right: CR CR LF LF reads
  // as vbCr, vbCrLf, vbLf.
  const Case kCases[] = {
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"\"", L"\"\"\"\""},
      {L"a\nb", L"\"a\" & vbLf & \"b\""},
      {L"a\rb", L"\"a\" & vbCr & \"b\""},
      {L"a\r\nb", L"\"a\" & vbCrLf & \"b\""},
      {L"\n", L"vbLf"},
      {L"a\n", L"\"a\" & vbLf"},
      {L"\na", L"vbLf & \"a\""},
      {L"\n\r", L"vbLf & vbCr"},
      {L"\r\r\n\n", L"vbCr & vbCrLf & vbLf"},
      {L"\"\n\"", L"\"\"\"\" & vbLf & \"\"\"\""},
      {L"\t\x2028", L"\"\t\x2028\""},  // other controls and separators stand in the literal
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(kCases[i].expression, ScriptStringExpression(kCases[i].text)) << "case " << i;
  }
}

TEST(ScriptVariableNameTest, Cases) {
  struct Case {
    std::wstring name;
    bool variable;
  };
  const Case kCases[] = {
      {L"x", true},
      {L"basket", true},
      {L"x_1", true},
      {L"Coupon2", true},
      {std::wstring(255, L'v'), true},
      {L"Dimension", true},  // a reserved word only as the whole name
      // Names beside those the script has already.
      {L"Dated", true},
      {L"myDate", true},
      {L"Lengths", true},
      {L"Timer1", true},
      {L"Errors", true},
      {L"vbCrLf2", true},
      {L"WScripts", true},
      {L"KELTest2", true},
      {L"KEL_Test", true},
      {L"", false},
      {L"my arg", false},
      {L" x", false},
      {L"x ", false},
      {L"a\"b", false},
      {L"1x", false},
      {L"_x", false},
      {L"x-y", false},
      {L"x.y", false},
      {L"x\n", false},
      {L"[x]", false},
      {L"Gr\x00f6\x00dfe", false},
      {std::wstring(256, L'v'), false},
      {L"Dim", false},
      {L"dim", false},
      {L"END", false},
      {L"Nothing", false},
      {L"true", false},
      {L"Rem", false},
      // A word the language reserves without using it, which other script engines refuse.
      {L"Type", false},
      // Statements that take the place of a variable, so that the line does not compile.
      {L"Randomize", false},
      {L"Execute", false},
      {L"executeGLOBAL", false},
      // Built-in functions: the function's value goes in and the answer is lost, or the
      // call lacks its arguments (error 450).
      {L"Eval", false},
      {L"Date", false},
      {L"NOW", false},
      {L"time", false},
      {L"Len", false},
      {L"Left", false},
      // A constant and the language's own object.
      {L"vbcrlf", false},
      {L"Err", false},
      // The host's objects: the script host, and the engine itself, which the answer would
      // overwrite.
      {L"WScript", false},
      {L"wsh", false},
      {L"KELTest", false},
      {L"keltest", false},
      {L"KELTEST", false},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(kCases[i].variable, IsScriptVariableName(kCases[i].name)) << "case " << i;
  }
}

// Every name the script has already is refused as it is spelt, in lower and in upper case;
// the same name with a character more is a variable.
TEST(ScriptVariableNameTest, EveryReservedNameInAnyCase) {
  const std::vector<std::wstring_view> names = ReservedScriptNames();
  ASSERT_GT(names.size(), 250u);
  for (std::wstring_view reserved : names) {
    std::wstring name(reserved);
    std::wstring lower = name;
    std::wstring upper = name;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    const std::string shown(name.begin(), name.end());
    EXPECT_FALSE(IsScriptVariableName(name)) << shown;
    EXPECT_FALSE(IsScriptVariableName(lower)) << shown;
    EXPECT_FALSE(IsScriptVariableName(upper)) << shown;
    EXPECT_TRUE(IsScriptVariableName(name + L"_")) << shown;
  }
}

TEST(RowsForNamesTest, ValuesAndDirectionsFollowTheirNames) {
  const Rows previous = {{L"user", L"alice", kDirectionIn}, {L"x", L"", kDirectionOut},
                         {L"password", L"secret", kDirectionNone}, {L"dup", L"1", kDirectionIn},
                         {L"dup", L"2", kDirectionInOut}, {L"", L"blank", kDirectionIn}};
  struct Case {
    std::vector<std::wstring> names;
    Rows rows;
  };
  const Case kCases[] = {
      {{}, {}},
      // The same names in another order, one left out and a new one.
      {{L"password", L"new", L"user"},
       {{L"password", L"secret", kDirectionNone}, {L"new", L"", kDirectionNone}, {L"user", L"alice", kDirectionIn}}},
      // An out argument without a value keeps its direction.
      {{L"x"}, {{L"x", L"", kDirectionOut}}},
      // Names compare exactly.
      {{L"User", L"user "}, {{L"User", L"", kDirectionNone}, {L"user ", L"", kDirectionNone}}},
      // Repeated names take the rows of that name in order; an empty name is a name too.
      {{L"dup", L"", L"dup", L"dup"},
       {{L"dup", L"1", kDirectionIn}, {L"", L"blank", kDirectionIn}, {L"dup", L"2", kDirectionInOut},
        {L"dup", L"", kDirectionNone}}},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const Rows rows = RowsForNames(kCases[i].names, previous);
    ASSERT_EQ(kCases[i].rows.size(), rows.size()) << "case " << i;
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(kCases[i].rows[r].name, rows[r].name) << "case " << i << ", row " << r;
      EXPECT_EQ(kCases[i].rows[r].value, rows[r].value) << "case " << i << ", row " << r;
      EXPECT_EQ(kCases[i].rows[r].direction, rows[r].direction) << "case " << i << ", row " << r;
    }
  }
  EXPECT_TRUE(RowsForNames({L"a"}, {}).front().value.empty());
}

// What was typed is kept per name across the lists read one after the other: a list without
// a name (a path typed on the way) leaves the name's entry as it was.
TEST(RememberTypedRowsTest, EachNameKeepsWhatWasTypedLast) {
  struct Step {
    Rows list;  // the rows as the author left them when they were read again
    Rows typed;
  };
  const Step kSteps[] = {
      {{{L"a", L"1", kDirectionIn}, {L"a", L"2", kDirectionOut}, {L"b", L"3", kDirectionIn}},
       {{L"a", L"1", kDirectionIn}, {L"a", L"2", kDirectionOut}, {L"b", L"3", kDirectionIn}}},
      {{}, {{L"a", L"1", kDirectionIn}, {L"a", L"2", kDirectionOut}, {L"b", L"3", kDirectionIn}}},
      // A value emptied is kept empty; the k-th of a name replaces the k-th entry; new names
      // come after; names compare exactly.
      {{{L"b", L"", kDirectionNone}, {L"a", L"9", kDirectionInOut}, {L"B", L"4", kDirectionIn}},
       {{L"a", L"9", kDirectionInOut}, {L"a", L"2", kDirectionOut}, {L"b", L"", kDirectionNone}, {L"B", L"4", kDirectionIn}}},
      {{{L"a", L"7", kDirectionIn}, {L"a", L"8", kDirectionIn}, {L"a", L"", kDirectionOut}},
       {{L"a", L"7", kDirectionIn}, {L"a", L"8", kDirectionIn}, {L"b", L"", kDirectionNone}, {L"B", L"4", kDirectionIn},
        {L"a", L"", kDirectionOut}}},
  };
  Rows typed;
  for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
    RememberTypedRows(kSteps[i].list, &typed);
    ASSERT_EQ(kSteps[i].typed.size(), typed.size()) << "step " << i;
    for (size_t r = 0; r < typed.size(); ++r) {
      EXPECT_EQ(kSteps[i].typed[r].name, typed[r].name) << "step " << i << ", entry " << r;
      EXPECT_EQ(kSteps[i].typed[r].value, typed[r].value) << "step " << i << ", entry " << r;
      EXPECT_EQ(kSteps[i].typed[r].direction, typed[r].direction) << "step " << i << ", entry " << r;
    }
  }
  // Rows a, a, b with 1, 2, 3, a path on the way without rows, then rows a and b: 1 and 3.
  Rows kept;
  RememberTypedRows(kSteps[0].list, &kept);
  RememberTypedRows({}, &kept);
  const Rows rows = RowsForNames({L"a", L"b"}, kept);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(L"1", rows[0].value);
  EXPECT_EQ(L"3", rows[1].value);
}

// A break left in the value would end the comment, and the rest would be read as script. A whole
// run of CR and LF becomes one blank, at the ends too, but blanks beside it are not merged: a,
// blank, CR, b keeps two blanks.
TEST(CommentLineValueTest, LineBreaksBecomeOneBlank) {
  EXPECT_EQ(L"S", CommentLineValue(L"S"));
  EXPECT_EQ(L"", CommentLineValue(L""));
  EXPECT_EQ(L"a b", CommentLineValue(L"a\nb"));
  EXPECT_EQ(L"a b", CommentLineValue(L"a\r\n\r\nb"));
  EXPECT_EQ(L" a ", CommentLineValue(L"\ra\n"));
  EXPECT_EQ(L"a  b", CommentLineValue(L"a \rb"));  // other blanks are kept
}

TEST(DropTrailingRowsTest, Cases) {
  struct Case {
    Rows rows;
    size_t kept;
  };
  // Rows go from the end for as long as the last one has an empty value and is not an out row.
  // With x filled, y out and z an empty inout, z goes and y ends the dropping, so 2 rows stay. An
  // empty name does not matter, as the last case shows.
  const Case kCases[] = {
      {{}, 0},
      {{{L"p1", L"a"}, {L"p2", L""}}, 1},
      {{{L"p1", L""}, {L"p2", L"b"}}, 2},  // an empty value before a filled one stays
      {{{L"p1", L""}, {L"p2", L""}, {L"p3", L""}}, 0},
      {{{L"x", L"1"}, {L"y", L"", kDirectionOut}, {L"z", L"", kDirectionInOut}}, 2},
      {{{L"y", L"", kDirectionOut}}, 1},
      {{{L"y", L"", kDirectionOut}, {L"w", L"", kDirectionNone}}, 1},
      {{{L"", L""}, {L"", L"v"}, {L"", L""}}, 2},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    // A copy is trimmed, so the table row still holds the full list for the comparison of names
    // below.
    Rows rows = kCases[i].rows;
    DropTrailingRows(&rows);
    ASSERT_EQ(kCases[i].kept, rows.size()) << "case " << i;
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(kCases[i].rows[r].name, rows[r].name) << "case " << i;
  }
}

// Neither case nor a trailing blank is forgiven, and an empty item list matches nothing; each such
// text gives kDirectionNone.
TEST(DirectionOfTest, ExactMatchAmongItems) {
  EXPECT_EQ(kDirectionIn, DirectionOf(L"in", kTypeItems));
  EXPECT_EQ(kDirectionOut, DirectionOf(L"out", kTypeItems));
  EXPECT_EQ(kDirectionInOut, DirectionOf(L"inout", kTypeItems));
  EXPECT_EQ(kDirectionNone, DirectionOf(L"", kTypeItems));
  EXPECT_EQ(kDirectionNone, DirectionOf(L"In", kTypeItems));
  EXPECT_EQ(kDirectionNone, DirectionOf(L"in ", kTypeItems));
  EXPECT_EQ(kDirectionNone, DirectionOf(L"in", {}));
}

TEST(RunnerVersionTest, Cases) {
  struct Case {
    const wchar_t* version;
    bool accepted;
  };
  // Only four groups of digits joined by dots can be refused, and then only below 8.2. Groups
  // compare as numbers: 08.01 equals 8.1 and is refused, while 8.10 is above 8.2. Any other form
  // is accepted, even the empty text or 7.0. The major number 99999999999 does not fit 32 bits and
  // must not wrap to a small one.
  const Case kCases[] = {
      {L"7.00.0.0", false},  {L"8.1.0.0", false},   {L"8.1.99.99", false}, {L"0.0.0.0", false},
      {L"7.99.0.0", false},  {L"08.01.0.0", false}, {L"8.2.0.0", true},    {L"8.02.0.0", true},
      {L"8.10.0.0", true},   {L"9.0.0.0", true},    {L"10.0.0.0", true},   {L"99999999999.0.0.0", true},
      {L"8.2", true},        {L"7.0", true},        {L"7.00", true},       {L"", true},
      {L"7.0.0.0.0", true},  {L"7.0.0.", true},     {L"7.0..0", true},     {L" 7.0.0.0", true},
      {L"7.0.0.0 ", true},   {L"-7.0.0.0", true},   {L"abc", true},        {L"7.00.0.0x", true},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(kCases[i].accepted, IsAcceptedRunnerVersion(kCases[i].version))
        << "case " << i << ": \"" << std::string(kCases[i].version, kCases[i].version + wcslen(kCases[i].version))
        << "\"";
  }
}

// FileSystemFolderOf keeps the final backslash and ArcheonFolderOf drops it; both give an empty
// text when there is no backslash. BrowseStartFolder appends its subfolder even to an empty text,
// which then gives a path from the root of the current drive.
TEST(RememberedFolderTest, Cases) {
  EXPECT_EQ(L"C:\\Work\\", FileSystemFolderOf(L"C:\\Work\\Login"));
  EXPECT_EQ(L"C:\\Work\\", FileSystemFolderOf(L"C:\\Work\\"));
  EXPECT_EQ(L"\\\\srv\\share\\", FileSystemFolderOf(L"\\\\srv\\share\\t"));
  EXPECT_EQ(L"", FileSystemFolderOf(L"Login"));
  EXPECT_EQ(L"", FileSystemFolderOf(L""));
  EXPECT_EQ(L"Subject\\Tests", ArcheonFolderOf(L"Subject\\Tests\\Login"));
  EXPECT_EQ(L"Subject", ArcheonFolderOf(L"Subject\\Login"));
  EXPECT_EQ(L"", ArcheonFolderOf(L"Subject"));
  EXPECT_EQ(L"", ArcheonFolderOf(L"\\x"));
  EXPECT_EQ(L"C:\\Kovrin\\tmp\\", BrowseStartFolder(L"C:\\Kovrin"));
  EXPECT_EQ(L"\\tmp\\", BrowseStartFolder(L""));
}

// Every backslash is doubled on its own, so the pair that starts a server path becomes four.
TEST(DoubleBackslashesTest, Cases) {
  EXPECT_EQ(L"C:\\\\Lib\\\\util", DoubleBackslashes(L"C:\\Lib\\util"));
  EXPECT_EQ(L"\\\\\\\\srv", DoubleBackslashes(L"\\\\srv"));
  EXPECT_EQ(L"util", DoubleBackslashes(L"util"));
  EXPECT_EQ(L"", DoubleBackslashes(L""));
}

}  // namespace
}  // namespace pontis
