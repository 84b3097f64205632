#include "support/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pontis {
namespace {

// A fresh folder under the temporary folder whose name mixes Hebrew and CJK letters, which no
// single ANSI code page holds. Everything made in it is removed again, newest first.
class PathsNumberedNameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
    folder_ = temp;
    if (folder_.back() == L'\\') folder_.pop_back();
    folder_ += L"\\pontis_\u05E9\u05DC\u05D5\u05DD_\u6587\u4EF6_" + std::to_wstring(GetCurrentProcessId()) +
               L"_" + std::to_wstring(GetTickCount());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << "error " << GetLastError();
    made_.push_back({folder_, true});
  }

  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->isFolder) {
        EXPECT_TRUE(RemoveDirectoryW(it->path.c_str())) << "error " << GetLastError();
      } else {
        EXPECT_TRUE(DeleteFileW(it->path.c_str())) << "error " << GetLastError();
      }
    }
  }

  void MakeFile(const std::wstring& name) {
    const std::wstring path = folder_ + L"\\" + name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    CloseHandle(file);
    made_.push_back({path, false});
  }

  void MakeFolder(const std::wstring& name) {
    const std::wstring path = folder_ + L"\\" + name;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << "error " << GetLastError();
    made_.push_back({path, true});
  }

  // True when the folder name loses characters in the process's narrow code page, so a test
  // made on the narrow form would look at another path.
  bool FolderLosesCharactersInAnsi() const {
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder_.c_str(), -1, nullptr, 0, nullptr,
                        &usedDefault);
    return usedDefault != FALSE;
  }

  struct Made {
    std::wstring path;
    bool isFolder;
  };
  std::wstring folder_;
  std::vector<Made> made_;
};

TEST_F(PathsNumberedNameFolder, EmptyFolderGivesZero) {
  EXPECT_EQ(MakeNumberedName(folder_, L"Pontis", L"htm"), L"Pontis0");
}

TEST_F(PathsNumberedNameFolder, TakenNameInFolderOutsideAnsiIsSeen) {
  ASSERT_TRUE(FolderLosesCharactersInAnsi());
  MakeFile(L"Pontis0.htm");
  EXPECT_EQ(MakeNumberedName(folder_, L"Pontis", L"htm"), L"Pontis1");
}

TEST_F(PathsNumberedNameFolder, FolderOfTheCandidateNameCountsAsTaken) {
  MakeFile(L"Pontis0.htm");
  MakeFolder(L"Pontis1.htm");
  MakeFile(L"Pontis3.htm");
  EXPECT_EQ(MakeNumberedName(folder_, L"Pontis", L"htm"), L"Pontis2");
}

TEST_F(PathsNumberedNameFolder, BaseNameOutsideAnsiIsSeen) {
  MakeFile(L"\u05D3\u05E30.htm");
  EXPECT_EQ(MakeNumberedName(folder_, L"\u05D3\u05E3", L"htm"), L"\u05D3\u05E31");
}

}  // namespace
}  // namespace pontis
