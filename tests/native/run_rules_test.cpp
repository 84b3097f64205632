/*
 * Pins the text rules around a run: add-in lists, the launch command line, connection and database
 * names, encoded parameters, results folders and leading integers. Most tests walk a table and
 * report the index of a failing case. MakeResultsPath learns what exists through a callback, which
 * its test answers from a set of taken paths while logging the candidates, so no real folder is
 * needed. AddinSet's rules for blanks and case also explain the expected results of the
 * CompareAddins tests.
 */
#include "engine/run_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pontis {
namespace {

using Names = std::vector<std::wstring>;
using Tokens = std::set<std::wstring>;

TEST(AddinSetTest, Cases) {
  struct Case {
    const wchar_t* list;
    Tokens tokens;
  };
  // Tokens are put in upper case and kept in a set, so a,A,a is one token. Empty pieces between
  // commas vanish, but inner blanks stay: the fourth text is trimmed to "a, b" and gives "A" and "
  // B".
  const Case kCases[] = {
      {L"", {}},
      {L" \t\r\n ", {}},
      {L"Web,ActiveX", {L"ACTIVEX", L"WEB"}},
      {L"  a, b \t", {L"A", L" B"}},  // the whole text is trimmed, tokens are not
      {L"A ,B", {L"A ", L"B"}},
      {L",,A,,B,", {L"A", L"B"}},
      {L", ,", {L" "}},  // a blank between commas is a token of its own
      {L"a,A,a", {L"A"}},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(AddinSet(kCases[i].list), kCases[i].tokens) << "case " << i << ": " << kCases[i].list;
  }
}

TEST(CompareAddinsTest, NothingMissing) {
  struct Case {
    const wchar_t* loaded;
    const wchar_t* required;
    Tokens extra;
  };
  // extra holds the loaded tokens that the required list does not name, in upper case. A required
  // text that is empty or only commas asks for nothing, so everything loaded is extra.
  const Case kCases[] = {
      {L"WEB,ACTIVEX", L"activex", {L"WEB"}},
      {L"WEB,ACTIVEX", L"", {L"ACTIVEX", L"WEB"}},
      {L"WEB,ACTIVEX", L" web,activex\t", {}},  // the outer blanks go
      {L"A,B", L"b,B,b", {L"A"}},
      {L"", L"", {}},
      {L"A,B", L",,", {L"A", L"B"}},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const AddinComparison result = CompareAddins(kCases[i].loaded, kCases[i].required);
    EXPECT_FALSE(result.missing) << "case " << i;
    EXPECT_EQ(result.extra, kCases[i].extra) << "case " << i;
  }
}

TEST(CompareAddinsTest, Missing) {
  struct Case {
    const wchar_t* loaded;
    const wchar_t* required;
  };
  // One absent token is enough, wherever it stands in the list. Inner blanks belong to a token, so
  // " B" and "B" do not satisfy each other in either direction.
  const Case kCases[] = {
      {L"", L"web"},
      {L"WEB", L"web,VB"},
      {L"WEB", L"VB,web"},
      {L"A, B", L"A,B"},  // the loaded token is " B"
      {L"A,B", L"A, B"},
  };
  // Only the flag is checked; what extra holds when something is missing is left open.
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_TRUE(CompareAddins(kCases[i].loaded, kCases[i].required).missing) << "case " << i;
  }
}

TEST(BuildLaunchCommandLineTest, Cases) {
  struct Case {
    const wchar_t* extra;
    const wchar_t* addins;
    bool allowNoAddins;
    bool runMinimized;
    long generation;
    const wchar_t* line;
  };
// A macro rather than a constant, because only adjacent literals are joined at compile time; it is
// undefined again after the table.
#define BASE L"-addins_select_timeout 0 -dont_show_welcome -silent_init"
  // A given list wins over allowNoAddins, which matters only when the list is empty. The list goes
  // in as it is, so " a, b " leaves two blanks after -addins. The extra text is put in front with
  // no separator and must bring its own trailing blank.
  const Case kCases[] = {
      // Generation 1 never gets "-addins none" nor "-start_minimized on".
      {L"", L"", false, false, 1, BASE},
      {L"", L"", true, false, 1, BASE},
      {L"", L"", false, true, 1, BASE},
      {L"", L"", true, true, 1, BASE},
      {L"", L"WEB", true, true, 1, BASE L" -addins WEB"},
      {L"", L"", true, true, 0, BASE},
      // Generation 2: every combination.
      {L"", L"", false, false, 2, BASE},
      {L"", L"", true, false, 2, BASE L" -addins none"},
      {L"", L"", false, true, 2, BASE L" -start_minimized on"},
      {L"", L"", true, true, 2, BASE L" -addins none -start_minimized on"},
      {L"", L"Web,ActiveX", false, false, 2, BASE L" -addins Web,ActiveX"},
      {L"", L"Web,ActiveX", true, false, 2, BASE L" -addins Web,ActiveX"},
      {L"", L"WEB", false, true, 2, BASE L" -addins WEB -start_minimized on"},
      {L"", L"WEB", true, true, 2, BASE L" -addins WEB -start_minimized on"},
      // Generation 3 and the script's extra parameters in front.
      {L"", L"", true, true, 3, BASE L" -addins none -start_minimized on"},
      {L"-x 1 ", L" a, b ", false, false, 3, L"-x 1 " BASE L" -addins  a, b "},
      {L"-x 1 ", L"", false, false, 3, L"-x 1 " BASE},
  };
#undef BASE
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const Case& c = kCases[i];
    EXPECT_EQ(BuildLaunchCommandLine(c.extra, c.addins, c.allowNoAddins, c.runMinimized, c.generation),
              c.line)
        << "case " << i;
  }
}

TEST(ConnectionNamesTest, DropTrailingSeparator) {
  struct Case {
    const wchar_t* server;
    const wchar_t* expected;
  };
  // At most one separator goes, slash or backslash, so S// becomes S/ and not S.
  const Case kCases[] = {
      {L"S/", L"S"},
      {L"S//", L"S/"},
      {L"S\\", L"S"},
      {L"S\\/", L"S\\"},
      {L"http://srv/qc/", L"http://srv/qc"},
      {L"S", L"S"},
      {L"/", L""},
      {L"", L""},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(DropTrailingSeparator(kCases[i].server), kCases[i].expected) << "case " << i;
  }
}

// The dot depends on the domain alone: without one the project stands by itself, while an empty
// project still leaves "Dom.".
TEST(ConnectionNamesTest, DatabaseName) {
  EXPECT_EQ(DatabaseName(L"", L"Proj"), L"Proj");
  EXPECT_EQ(DatabaseName(L"Dom", L"Proj"), L"Dom.Proj");
  EXPECT_EQ(DatabaseName(L"Dom", L""), L"Dom.");
}

TEST(AfterLastBackslashTest, Cases) {
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  };
  // A text without a backslash comes back whole, and one that ends in a backslash gives an empty
  // text.
  const Case kCases[] = {
      {L"C:\\Work\\Login\\res1", L"res1"},
      {L"res1", L"res1"},
      {L"C:/Work/res1", L"C:/Work/res1"},  // only backslashes separate
      {L"C:\\Work\\", L""},
      {L"", L""},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(AfterLastBackslash(kCases[i].text), kCases[i].expected) << "case " << i;
  }
}

// A pair is mark, name, mark and quoted value, so pairs are joined with nothing between them. The
// %s in the third value must come out unchanged, which would fail if the value were ever used as a
// format.
TEST(EncodeParameterPairTest, ExactText) {
  EXPECT_EQ(EncodeParameterPair(L"a", L"1"), L"!$$@a!$$@\"1\"");
  EXPECT_EQ(EncodeParameterPair(L"", L""), L"!$$@!$$@\"\"");
  // Nothing is escaped: quotes and markers inside a name or value go through as they are.
  EXPECT_EQ(EncodeParameterPair(L"n\"x", L"v\"!$$@%s"), L"!$$@n\"x!$$@\"v\"!$$@%s\"");
  EXPECT_EQ(EncodeParameterPair(L"a", L"x") + EncodeParameterPair(L"b", L""),
            L"!$$@a!$$@\"x\"!$$@b!$$@\"\"");
}

TEST(HasInvalidResultsCharacterTest, Cases) {
  struct Case {
    const wchar_t* folder;
    bool invalid;
  };
  // Colon and backslash pass, since the folder may be a full path such as D:\out\res; the forward
  // slash does not.
  const Case kCases[] = {
      {L"res/1", true}, {L"res*", true},  {L"?res", true},  {L"re<s", true},
      {L"re>s", true},  {L"re\"s", true}, {L"re|s", true},  {L"D:\\out\\res", false},
      {L"a:b", false},  {L"res 1.x_", false}, {L"", false},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(HasInvalidResultsCharacter(kCases[i].folder), kCases[i].invalid)
        << "case " << i << ": " << kCases[i].folder;
  }
}

TEST(MakeResultsPathTest, Cases) {
  struct Case {
    const wchar_t* folder;
    std::set<std::wstring> taken;
    const wchar_t* expected;
    Names asked;
  };
  // Eleven taken paths, res and res_1 to res_10, for the check after the loop: the first free one
  // is res_11.
  std::set<std::wstring> resToRes10 = {L"C:\\t\\t1\\res"};
  for (int n = 1; n <= 10; ++n) resToRes10.insert(L"C:\\t\\t1\\res_" + std::to_wstring(n));

  // asked lists the candidates in order, ending with the path returned. A relative folder goes
  // below C:\t\t1, while one that starts with a backslash or a drive is used as it is. An empty
  // folder gives an empty path without a question. A taken res_1 does not matter while res itself
  // is free.
  const Case kCases[] = {
      {L"", {L""}, L"", {}},
      {L"res", {}, L"C:\\t\\t1\\res", {L"C:\\t\\t1\\res"}},
      {L"res",
       {L"C:\\t\\t1\\res", L"C:\\t\\t1\\res_1"},
       L"C:\\t\\t1\\res_2",
       {L"C:\\t\\t1\\res", L"C:\\t\\t1\\res_1", L"C:\\t\\t1\\res_2"}},
      {L"res", {L"C:\\t\\t1\\res_1"}, L"C:\\t\\t1\\res", {L"C:\\t\\t1\\res"}},
      {L"sub\\res", {}, L"C:\\t\\t1\\sub\\res", {L"C:\\t\\t1\\sub\\res"}},
      {L"D:\\out\\r", {}, L"D:\\out\\r", {L"D:\\out\\r"}},
      {L"D:\\out\\r", {L"D:\\out\\r"}, L"D:\\out\\r_1", {L"D:\\out\\r", L"D:\\out\\r_1"}},
      {L"\\\\server\\share\\r",
       {L"\\\\server\\share\\r"},
       L"\\\\server\\share\\r_1",
       {L"\\\\server\\share\\r", L"\\\\server\\share\\r_1"}},
      {L"\\out", {}, L"\\out", {L"\\out"}},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const Case& c = kCases[i];
    Names asked;
    const std::wstring path = MakeResultsPath(L"C:\\t\\t1", c.folder, [&](const std::wstring& candidate) {
      asked.push_back(candidate);
      return c.taken.count(candidate) != 0;
    });
    EXPECT_EQ(path, c.expected) << "case " << i;
    EXPECT_EQ(asked, c.asked) << "case " << i;
  }

  // The counter is decimal and keeps going past one digit.
  EXPECT_EQ(MakeResultsPath(L"C:\\t\\t1", L"res",
                            [&](const std::wstring& candidate) { return resToRes10.count(candidate) != 0; }),
            L"C:\\t\\t1\\res_11");
}

TEST(LeadingIntegerTest, Cases) {
  struct Case {
    // A std::wstring, so that the last case can build its number of 101 digits.
    std::wstring text;
    long value;
  };
  // Leading blanks, one sign and then digits are read up to the first other character. Without
  // digits the result is 0, which a caller cannot tell from a real zero. Values beyond 32 bits
  // stop at the nearer limit: 99999999999 gives 2147483647. The lower limit is written as a
  // subtraction because 2147483648 does not fit a 32-bit long before the minus applies.
  const Case kCases[] = {
      {L"42", 42},
      {L"  -7x", -7},
      {L"\t\r\n 12", 12},
      {L"+3", 3},
      {L"007", 7},
      {L"12 34", 12},
      {L"3.9", 3},
      {L"abc", 0},
      {L"", 0},
      {L"-", 0},
      {L"- 7", 0},
      {L"+-7", 0},
      {L"2147483647", 2147483647L},
      {L"-2147483648", -2147483647L - 1},
      {L"2147483648", 2147483647L},
      {L"99999999999", 2147483647L},
      {L"-99999999999", -2147483647L - 1},
      {L"1" + std::wstring(100, L'0'), 2147483647L},  // far beyond any integer type
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(LeadingInteger(kCases[i].text), kCases[i].value) << "case " << i;
  }
}

}  // namespace
}  // namespace pontis
