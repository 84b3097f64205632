#include "support/text_format.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace pontis {
namespace {

TEST(FormatTextTest, Cases) {
  struct Case {
    const wchar_t* pattern;
    std::initializer_list<std::wstring_view> values;
    const wchar_t* expected;
  };
  const Case kCases[] = {
      {L"Test %s does not exist in Archeon", {L"C:\\t\\a"}, L"Test C:\\t\\a does not exist in Archeon"},
      {L"Function %s ended\nReturn value is: %s", {L"F", L"42"}, L"Function F ended\nReturn value is: 42"},
      {L"%s%s", {L"a", L"b"}, L"ab"},
      {L"%s and %s", {L"a"}, L"a and "},          // missing value fills empty
      {L"%s", {L"a", L"b"}, L"a"},                // extra values ignored
      {L"no marks", {L"a"}, L"no marks"},
      {L"", {L"a"}, L""},
      {L"100%% of %s", {L"x"}, L"100% of x"},
      {L"%%s%s", {L"v"}, L"%sv"},                 // "%%s" is a percent and an s, no mark
      {L"50% off %x %S %", {L"v"}, L"50% off %x %S %"},  // no place: the value is left over
      {L"within %d seconds", {L"3"}, L"within 3 seconds"},    // a number's place
      {L"%d of %s, %d", {L"1", L"x"}, L"1 of x, "},          // places of both kinds, in order
      {L"%%d%d", {L"7"}, L"%d7"},
      {L"[%s|%s|%s]", {L"%s", L"%d%%", L"%"}, L"[%s|%d%%|%]"},  // values are never patterns
      {L"%s", {L""}, L""},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(FormatText(kCases[i].pattern, kCases[i].values), kCases[i].expected) << "case " << i;
  }
}

TEST(FormatTextTest, ArcheonCommentBlock) {
  const std::wstring block = FormatText(L"'Kovrin test from:\n'Server:  %s\n'Domain:  %s\n'Project: %s\n",
                                        {L"S", L"D", L"P"});
  EXPECT_EQ(block, L"'Kovrin test from:\n'Server:  S\n'Domain:  D\n'Project: P\n");
}

TEST(FormatTextTest, EmbeddedZeroInValueIsKept) {
  // The length is given because construction from the pointer alone would stop at the zero
  // character.
  const std::wstring value(L"a\0b", 3);
  EXPECT_EQ(FormatText(L"<%s>", {value}), std::wstring(L"<a\0b>", 5));
}

}  // namespace
}  // namespace pontis
