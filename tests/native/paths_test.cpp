/*
 * Checks IsFullPath with a table and MakeNumberedName against a fake folder. FakeFolder hands
 * MakeNumberedName a callback that answers from a fixed set of taken paths and logs each question,
 * so a test sees both the chosen name and the candidates tried on the way. Candidate spells out
 * the folder, base name and extension that FakeFolder::Name passes, so the two must change
 * together.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pontis {
namespace {

TEST(IsFullPathTest, Cases) {
  struct Case {
    const wchar_t* path;
    bool full;
  };
  // A leading backslash, or an ASCII letter followed by a colon, is enough; what comes after is
  // not looked at, so c: and C:x count. A leading forward slash does not.
  const Case kCases[] = {
      {L"", false},
      {L"\\", true},
      {L"\\x", true},  // root of the current drive
      {L"\\\\server\\share", true},
      {L"C:\\x", true},
      {L"c:", true},
      {L"C:x", true},
      {L"z:/x", true},
      {L"1:\\x", false},
      {L":\\x", false},
      {L"::", false},
      {L"C", false},
      {L"x", false},
      {L"ab", false},
      {L"a\\b", false},
      {L"/x", false},
      {L"//server/share", false},
      {L"x/y", false},
      {L" C:\\x", false},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(IsFullPath(kCases[i].path), kCases[i].full) << "case " << i << ": " << kCases[i].path;
  }
}

// A folder whose contents are a set of full paths; it records every path asked about.
class FakeFolder {
 public:
  explicit FakeFolder(std::set<std::wstring> taken) : taken_(std::move(taken)) {}

  // Gives the bare name, without folder or extension. Each call adds its questions to asked_,
  // which is not cleared in between.
  std::wstring Name() {
    return MakeNumberedName(L"C:\\res", L"Pontis", L"htm", [this](const std::wstring& path) {
      asked_.push_back(path);
      return taken_.count(path) != 0;
    });
  }

  const std::vector<std::wstring>& asked() const { return asked_; }

 private:
  std::set<std::wstring> taken_;
  std::vector<std::wstring> asked_;
};

std::wstring Candidate(int n) { return L"C:\\res\\Pontis" + std::to_wstring(n) + L".htm"; }

std::set<std::wstring> Taken(std::initializer_list<int> numbers) {
  std::set<std::wstring> paths;
  for (int n : numbers) paths.insert(Candidate(n));
  return paths;
}

TEST(MakeNumberedNameTest, EmptyFolderGivesZeroAfterOneQuestion) {
  FakeFolder folder({});
  EXPECT_EQ(folder.Name(), L"Pontis0");
  EXPECT_EQ(folder.asked(), std::vector<std::wstring>{L"C:\\res\\Pontis0.htm"});
}

TEST(MakeNumberedNameTest, FirstFiveTakenGivesFiveAskingInOrder) {
  FakeFolder folder(Taken({0, 1, 2, 3, 4}));
  EXPECT_EQ(folder.Name(), L"Pontis5");
  const std::vector<std::wstring> expected = {Candidate(0), Candidate(1), Candidate(2),
                                              Candidate(3), Candidate(4), Candidate(5)};
  EXPECT_EQ(folder.asked(), expected);
}

// 2 is taken as well but is not asked about, because the search stops at the gap.
TEST(MakeNumberedNameTest, LowestFreeNumberWins) {
  FakeFolder folder(Taken({0, 2}));
  EXPECT_EQ(folder.Name(), L"Pontis1");
  EXPECT_EQ(folder.asked(), (std::vector<std::wstring>{Candidate(0), Candidate(1)}));
}

// 0 to 106 are taken, so the search passes from one digit to two and then to three.
TEST(MakeNumberedNameTest, NumbersAreDecimalWithoutLeadingZeros) {
  std::set<std::wstring> taken;
  for (int n = 0; n < 107; ++n) taken.insert(Candidate(n));
  FakeFolder folder(taken);
  EXPECT_EQ(folder.Name(), L"Pontis107");
  EXPECT_EQ(folder.asked().at(10), L"C:\\res\\Pontis10.htm");
  EXPECT_EQ(folder.asked().back(), L"C:\\res\\Pontis107.htm");
}

// The numbers end at 999. An empty name then means that none was free, so a caller must check for
// it.
TEST(MakeNumberedNameTest, AllThousandTakenGivesEmpty) {
  std::set<std::wstring> taken;
  for (int n = 0; n < 1000; ++n) taken.insert(Candidate(n));
  FakeFolder folder(taken);
  EXPECT_EQ(folder.Name(), L"");
  // Fatal on failure, because back() on an empty list would be undefined.
  ASSERT_EQ(folder.asked().size(), 1000u);
  EXPECT_EQ(folder.asked().back(), L"C:\\res\\Pontis999.htm");
}

TEST(MakeNumberedNameTest, FolderIsJoinedWithOneBackslashAndLeftOutOfTheResult) {
  std::vector<std::wstring> asked;
  const std::wstring name =
      MakeNumberedName(L"\\\\srv\\share\\", L"Page", L"html", [&](const std::wstring& path) {
        asked.push_back(path);
        return false;
      });
  EXPECT_EQ(name, L"Page0");
  // The caller passes the folder as it is; a trailing backslash is not folded.
  EXPECT_EQ(asked, std::vector<std::wstring>{L"\\\\srv\\share\\\\Page0.html"});
}

}  // namespace
}  // namespace pontis
