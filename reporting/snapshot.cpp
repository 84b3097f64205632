// The snapshot page written to a file: the string table's texts, the pure page rule and
// the file as the host's report viewer reads it.

#include "reporting/snapshot.h"

#include <windows.h>

#include <string>
#include <utility>

#include "support/module.h"
#include "support/resource_ids.h"
#include "support/unique_handle.h"

namespace pontis {
namespace {

// A file handle, closed when the owner goes.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type handle) noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Free(Type handle) noexcept { CloseHandle(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

}  // namespace

SnapshotTexts LoadSnapshotTexts() {
  SnapshotTexts t;
  t.callToKovrin = LoadText(IDS_CALL_TO_KOVRIN);
  t.test = LoadText(IDS_TEST);
  t.function = LoadText(IDS_FUNCTION);
  t.testPath = LoadText(IDS_TEST_PATH);
  t.testRunName = LoadText(IDS_TEST_RUN_NAME);
  t.testSet = LoadText(IDS_TEST_SET);
  t.openReport = LoadText(IDS_OPEN_KOVRIN_REPORT);
  t.compiledModule = LoadText(IDS_COMPILED_MODULE);
  t.functionName = LoadText(IDS_FUNCTION_NAME);
  t.returnValue = LoadText(IDS_RETURN_VALUE);
  t.functionArguments = LoadText(IDS_FUNCTION_ARGUMENTS);
  t.argNumber = LoadText(IDS_ARG_NUMBER);
  t.type = LoadText(IDS_TYPE);
  t.inValue = LoadText(IDS_IN_VALUE);
  t.outValue = LoadText(IDS_OUT_VALUE);
  t.directionIn = LoadText(IDS_DIRECTION_IN);
  t.directionOut = LoadText(IDS_DIRECTION_OUT);
  t.directionInout = LoadText(IDS_DIRECTION_INOUT);
  return t;
}

namespace {

// The page as UTF-8 without a byte-order mark, each line feed as CR LF; an existing file is
// truncated. False when the file cannot be created or written.
bool WritePageFile(const std::wstring& path, const std::wstring& page) {
  std::wstring text;
  text.reserve(page.size() + page.size() / 16);
  for (wchar_t c : page) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  std::string bytes;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return false;
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  }
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

bool WriteSnapshotPage(const std::wstring& path, const SnapshotValues& values) {
  return WritePageFile(path, ComposeSnapshotPage(values));
}

}  // namespace pontis
