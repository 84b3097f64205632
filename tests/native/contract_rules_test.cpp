/*
 * Checks two text rules against tables of inputs and expected results: which paths IsArcheonPath
 * accepts for a given root name, and how SplitNames cuts a tab-separated text into names. Each
 * table is walked by one loop that reports the index of a failing row, so a new case needs only a
 * new row. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/contracts/archeon_path.h"
#include "engine/contracts/parameter_names.h"

namespace pontis {
namespace {

using Names = std::vector<std::wstring>;

TEST(IsArcheonPathTest, Cases) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;
    bool archeon;
  };
  const Case kCases[] = {
      {L"Subject\\folder\\test", L"", true},
      {L"Subject", L"", true},
      {L"C:\\Subject\\test", L"", false},  // only the start counts
      {L"subject\\x", L"", false},         // case-sensitive
      {L" Subject\\x", L"", false},
      {L"Subjec", L"", false},
      {L"", L"", false},
      {L"C:\\t", L"", false},  // an empty root name does not match everything
      {L"Sujet\\x", L"Sujet", true},
      {L"sujet\\x", L"Sujet", false},
      {L"Subject\\x", L"Sujet", true},  // "Subject" counts whatever the root name
      {L"C:\\Sujet", L"Sujet", false},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(IsArcheonPath(kCases[i].path, kCases[i].root), kCases[i].archeon)
        << "case " << i << ": " << kCases[i].path;
  }
}

TEST(SplitNamesTest, Cases) {
  struct Case {
    const wchar_t* text;
    Names names;
  };
  // A text with n tabs gives n + 1 names, so a leading, trailing or doubled tab yields an empty
  // name that keeps the later ones in position. Only the empty text differs: it gives no name at
  // all.
  const Case kCases[] = {
      {L"", {}},
      {L"a", {L"a"}},
      {L"a\tb", {L"a", L"b"}},
      {L"a\t\tb", {L"a", L"", L"b"}},
      {L"a\t", {L"a", L""}},
      {L"\t", {L"", L""}},
      {L"\ta", {L"", L"a"}},
      {L"first name\tb c", {L"first name", L"b c"}},  // blanks are part of a name
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(SplitNames(kCases[i].text), kCases[i].names) << "case " << i;
  }
}

TEST(SplitNamesTest, DefaultNamesAreP1ToP15) {
  Names expected;
  for (int n = 1; n <= 15; ++n) expected.push_back(L"p" + std::to_wstring(n));
  EXPECT_EQ(SplitNames(kDefaultParameterNames), expected);
}

}  // namespace
}  // namespace pontis
