#pragma once
// Small helpers shared by the Windows tests: where the built module is, running a program
// and waiting for it, and reading the registry.

#include <windows.h>

#include <optional>
#include <string>

namespace pontis::test {

// The folder of the test program; the built Pontis.dll lies beside it.
std::wstring ProgramFolder();
std::wstring BuiltDllPath();

// Runs a command line in folder (empty: the current one) and waits for it; the exit code,
// or nothing when it could not be started or did not end within timeoutMs. Its output is
// captured into *output when output is given.
std::optional<DWORD> RunProcess(const std::wstring& commandLine, const std::wstring& folder = L"",
                                std::string* output = nullptr, DWORD timeoutMs = 60000);

// Registry reads under HKEY_CLASSES_ROOT, in the test program's own registry view.
bool KeyExists(const std::wstring& path);
std::optional<std::wstring> ReadString(const std::wstring& path, const wchar_t* valueName = nullptr);
std::optional<DWORD> ReadDword(const std::wstring& path, const wchar_t* valueName);
void DeleteTree(const std::wstring& path);
void DeleteValue(const std::wstring& path, const wchar_t* valueName);

std::wstring GuidText(REFGUID guid);

// A new empty folder under the temporary folder, removed with all it holds at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace pontis::test
