#pragma once
// Small helpers shared by the Windows tests: where the built module is, running a program
// and waiting for it, and reading the registry.

#include <windows.h>

#include <optional>
#include <string>

#include "support/com/guid_text.h"

namespace pontis::test {

// The folder of the test program; the built Pontis.dll lies beside it.
std::wstring ProgramFolder();
std::wstring BuiltDllPath();

// Runs a command line in folder (empty: the current one) and waits for it; the exit code,
// or nothing when it could not be started or did not end within timeoutMs. Its output is
// captured into *output when output is given.
std::optional<DWORD> RunProcess(const std::wstring& commandLine, const std::wstring& folder = L"",
                                std::string* output = nullptr, DWORD timeoutMs = 60000);

// Registers the local-server stand-in runner (standin_runner.exe beside the test program) in
// this prefix, or removes its registration: the server's exit code, as RunProcess gives it.
std::optional<DWORD> RegisterServerStandin(bool registering);

// Registry reads and deletions under HKEY_CLASSES_ROOT, in the test program's own registry
// view, or in the view a KEY_WOW64_* flag names (OtherView()).
bool KeyExists(const std::wstring& path, REGSAM view = 0);
std::optional<std::wstring> ReadString(const std::wstring& path, const wchar_t* valueName = nullptr,
                                       REGSAM view = 0);
std::optional<DWORD> ReadDword(const std::wstring& path, const wchar_t* valueName, REGSAM view = 0);
void DeleteTree(const std::wstring& path, REGSAM view = 0);
void DeleteValue(const std::wstring& path, const wchar_t* valueName, REGSAM view = 0);

// The tests run on 64-bit Windows (or Wine), where a 32-bit and a 64-bit program each see a
// registry view of their own for class ids: the other architecture's view, as a flag.
REGSAM OtherView();
// The other architecture's build folder (its bin), beside this one's, with its Pontis.dll.
std::wstring OtherBuildFolder();
// A program of the system folder, of this program's architecture or of the other one
// (regsvr32.exe and cscript.exe each come in both).
std::wstring SystemProgram(const wchar_t* name, bool otherArchitecture = false);

// What a registration of the module writes, for tests that check it and clean it up.
struct ModuleClassKeys {
  const wchar_t* clsid;
  const wchar_t* scriptClsid;  // as the registry scripts write it
  const wchar_t* progId;
  const wchar_t* versionIndependentProgId;
  const wchar_t* description;
  bool safeForScripting;
};
extern const ModuleClassKeys kModuleClasses[3];
extern const wchar_t* const kModuleInterfaces[6];
extern const wchar_t kModuleLibId[];
// The module's type library key, and its count key for a platform (the test program's own:
// win32 or win64).
std::wstring ModuleTypeLibKey();
std::wstring ModuleTypeLibCountKey(bool otherPlatform = false);

// Removes every key a registration of the module writes, in both registry views.
void RemoveModuleEntries();
// The first such key found in either view ("view 32: CLSID\{...}"), or nothing.
std::optional<std::wstring> ModuleEntryLeft();

// A function an image exports, as the type the caller knows it by (nullptr when missing).
template <class Function>
Function ExportOf(HMODULE module, const char* name) {
  // Through the one function type that casts from and to any other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A Pontis.dll loaded for the test (the built one by default), with its exports called
// directly; unloaded at the end.
class BuiltModule {
 public:
  explicit BuiltModule(const std::wstring& path = BuiltDllPath());
  BuiltModule(const BuiltModule&) = delete;
  BuiltModule& operator=(const BuiltModule&) = delete;
  ~BuiltModule();
  bool loaded() const { return getClassObject_ && canUnloadNow_ && register_ && unregister_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const { return getClassObject_(clsid, iid, out); }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }
  HRESULT Register() const { return register_(); }
  HRESULT Unregister() const { return unregister_(); }

 private:
  HMODULE module_;
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  HRESULT(STDAPICALLTYPE* register_)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister_)() = nullptr;
};

using ::pontis::GuidText;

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
