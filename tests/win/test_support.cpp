/*
 * Starts child programs with a time-out, looks into and cleans up the registry in either WOW64
 * view, loads a module by its exports and keeps scratch folders for tests. The registry helpers go
 * through OpenKey, except for deleting a top-level key. One key list serves both removing a
 * registration and checking that nothing of it is left. Failures come back as empty results or are
 * dropped, not thrown, so callers have to look at what they get.
 */
#include "tests/win/test_support.h"

#include <objbase.h>
#include <shlwapi.h>

#include <vector>

#include "support/registry_key.h"

namespace pontis::test {

// Cuts the executable's path at its last backslash, so C:\out\tests.exe gives C:\out. The result
// has no trailing backslash, and callers add their own.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path);
  return full.substr(0, full.find_last_of(L'\\'));
}

std::wstring BuiltDllPath() { return ProgramFolder() + L"\\Pontis.dll"; }

std::optional<DWORD> RunProcess(const std::wstring& commandLine, const std::wstring& folder, std::string* output,
                                DWORD timeoutMs) {
  // Makes both pipe ends inheritable; the read end is taken out again below, since only the write
  // end is meant for the child.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (output) {
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a modifiable, terminated copy
  // rather than the caller's string.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  // Handles are inherited only when output is captured, because the child then needs the pipe's
  // write end.
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, output ? TRUE : FALSE,
                                      CREATE_NO_WINDOW, nullptr, folder.empty() ? nullptr : folder.c_str(),
                                      &startup, &process);
  // The child holds its own copy by now. Were this one kept open, the pipe would not break when
  // the child's side closes.
  if (writeEnd) CloseHandle(writeEnd);
  if (!started) {
    if (readEnd) CloseHandle(readEnd);
    return std::nullopt;
  }
  // Output is read while waiting, so that a program that never ends still meets the time-out.
  auto drain = [&] {
    DWORD available = 0;
    // Peeking does not block, while ReadFile on an empty pipe would wait and defeat the time-out.
    // With 10000 bytes waiting, the loop reads 4096, 4096 and 1808.
    while (readEnd && PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[4096];
      DWORD read = 0;
      if (!ReadFile(readEnd, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read, nullptr) ||
          read == 0)
        break;
      output->append(buffer, read);
    }
  };
  std::optional<DWORD> result;
  const DWORD start = GetTickCount();
  for (;;) {
    // The short wait lets the loop empty the pipe regularly; a child facing a full pipe would
    // block in its write and not finish.
    const DWORD waited = WaitForSingleObject(process.hProcess, 20);
    // Drained after the wait but before its result is used, so what the child wrote just before
    // exiting is still collected.
    if (output) drain();
    if (waited == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result = code;
      break;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start > timeoutMs) {
      // The exit code given here is not reported: result stays empty, though output keeps what was
      // read so far.
      TerminateProcess(process.hProcess, 1);
      break;
    }
  }
  if (readEnd) CloseHandle(readEnd);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

std::optional<DWORD> RegisterServerStandin(bool registering) {
  const wchar_t* verb = registering ? L"/regserver" : L"/unregserver";
  // The quotes keep a program folder with spaces in one piece.
  return RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" " + verb);
}

namespace {

// A key under HKEY_CLASSES_ROOT opened in a view; not valid when it cannot be opened.
RegKey OpenKey(const std::wstring& path, REGSAM access, REGSAM view) {
  RegKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access | view, key.receive()) != ERROR_SUCCESS) key.reset();
  return key;
}

}  // namespace

// A key that exists but cannot be opened for reading counts as absent.
bool KeyExists(const std::wstring& path, REGSAM view) { return OpenKey(path, KEY_READ, view).valid(); }

std::optional<std::wstring> ReadString(const std::wstring& path, const wchar_t* valueName, REGSAM view) {
  const RegKey key = OpenKey(path, KEY_QUERY_VALUE, view);
  wchar_t buffer[1024] = {};
  // Holds back one character of the zeroed buffer, so the text is terminated in any case. A value
  // too long for the rest makes the read fail and gives nothing.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  if (!key.valid() || RegGetValueW(key.get(), nullptr, valueName, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // A value of another type is treated like a missing one.
  if (type != REG_SZ) return std::nullopt;
  return std::wstring(buffer);
}

std::optional<DWORD> ReadDword(const std::wstring& path, const wchar_t* valueName, REGSAM view) {
  const RegKey key = OpenKey(path, KEY_QUERY_VALUE, view);
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  // A value larger than four bytes fails here; a smaller or equally large one of another type is
  // turned away by the type check below.
  if (!key.valid() || RegGetValueW(key.get(), nullptr, valueName, RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_DWORD) return std::nullopt;
  return value;
}

void DeleteTree(const std::wstring& path, REGSAM view) {
  // The tree goes through its parent opened in the view: what is opened from there stays in it.
  const size_t slash = path.find_last_of(L'\\');
  // A top-level key, such as a ProgID, has no parent path to open, so it is deleted straight from
  // the root and view plays no part.
  if (slash == std::wstring::npos) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return;
  }
  // For CLSID\{X} this opens CLSID and deletes {X} below it. A missing parent or key is passed
  // over silently, so cleaning up twice does no harm.
  const RegKey parent = OpenKey(path.substr(0, slash), KEY_ALL_ACCESS, view);
  if (parent.valid()) RegDeleteTreeW(parent.get(), path.substr(slash + 1).c_str());
}

void DeleteValue(const std::wstring& path, const wchar_t* valueName, REGSAM view) {
  const RegKey key = OpenKey(path, KEY_SET_VALUE, view);
  if (key.valid()) RegDeleteValueW(key.get(), valueName);
}

// Pointer size tells the build's architecture: a 64-bit build gets the 32-bit flag, and the
// reverse.
REGSAM OtherView() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

std::wstring OtherBuildFolder() {
  // Climbs two levels, so it relies on the program lying in <root>\x86_64\bin or <root>\i686\bin.
  return ProgramFolder() + (sizeof(void*) == 8 ? L"\\..\\..\\i686\\bin" : L"\\..\\..\\x86_64\\bin");
}

std::wstring SystemProgram(const wchar_t* name, bool otherArchitecture) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // True when the wanted program is 64-bit. A 32-bit build asking for the other architecture gets
  // false != true, hence sysnative; a 64-bit build asking the same gets syswow64.
  const bool sixtyFour = (sizeof(void*) == 8) != otherArchitecture;
  // A 32-bit program reaches the 64-bit system folder as "sysnative"; "system32" is its own.
  const wchar_t* folder = sixtyFour ? (sizeof(void*) == 8 ? L"\\system32\\" : L"\\sysnative\\") : L"\\syswow64\\";
  return std::wstring(windows) + folder + name;
}

// The two class id spellings differ only in the first entry (11D4 and 11d4). Registry key names
// ignore case, but a plain text comparison does not.
const ModuleClassKeys kModuleClasses[3] = {
    {L"{5672CF33-AD6E-11D4-9031-0050DA4F35E9}", L"{5672CF33-AD6E-11d4-9031-0050DA4F35E9}", L"Vantix.KelTest.1",
     L"Vantix.KelTest", L"KelTest Class", false},
    {L"{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}", L"{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}",
     L"Vantix.KELlinkDlgWrapper.1", L"Vantix.KELlinkDlgWrapper", L"KELlinkDlgWrapper Class", false},
    {L"{A162FE44-41FB-11D5-8EF9-00010219EB14}", L"{A162FE44-41FB-11D5-8EF9-00010219EB14}",
     L"Vantix.KovrinReportWrapper.1", L"Vantix.KovrinReportWrapper", L"KovrinReportWrapper Class", true},
};

const wchar_t* const kModuleInterfaces[6] = {
    L"{F8CB1290-2A4C-11D4-A81C-0060085DBC85}", L"{99601172-4DBF-4429-B188-9036A9B0DD6F}",
    L"{DED084C6-7D5D-4F2A-8ACA-D7AFC2A30AFA}", L"{1B0D0B38-F2C8-11D4-8ED5-00010219EB14}",
    L"{90CEB356-CEBC-45BE-94F8-0EEEBD74E134}", L"{A162FE49-41FB-11D5-8EF9-00010219EB14}",
};

const wchar_t kModuleLibId[] = L"{5672CF34-AD6E-11D4-9031-0050DA4F35E9}";

std::wstring ModuleTypeLibKey() { return std::wstring(L"TypeLib\\") + kModuleLibId; }

std::wstring ModuleTypeLibCountKey(bool otherPlatform) {
  // Same flip as in SystemProgram: a 64-bit build asking for the other platform gets win32.
  const bool win64 = (sizeof(void*) == 8) != otherPlatform;
  return ModuleTypeLibKey() + (win64 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32");
}

namespace {

// Three keys for each of the three classes, one type library and six interfaces make 16. Removal
// and check both use this list, so a key added here is covered by both.
std::vector<std::wstring> ModuleKeys() {
  std::vector<std::wstring> keys;
  for (const ModuleClassKeys& c : kModuleClasses) {
    keys.push_back(c.progId);
    keys.push_back(c.versionIndependentProgId);
    keys.push_back(std::wstring(L"CLSID\\") + c.clsid);
  }
  keys.push_back(ModuleTypeLibKey());
  for (const wchar_t* iid : kModuleInterfaces) keys.push_back(std::wstring(L"Interface\\") + iid);
  return keys;
}

}  // namespace

void RemoveModuleEntries() {
  for (const std::wstring& key : ModuleKeys()) {
    DeleteTree(key);
    DeleteTree(key, OtherView());
  }
}

// Looks at a key in both views before going to the next, so the list's order decides which
// leftover is reported.
std::optional<std::wstring> ModuleEntryLeft() {
  for (const std::wstring& key : ModuleKeys()) {
    if (KeyExists(key)) return L"own view: " + key;
    if (KeyExists(key, OtherView())) return L"other view: " + key;
  }
  return std::nullopt;
}

// When loading fails, the export pointers stay null and loaded() is false. Check loaded() before
// calling the exports, as the wrappers do not test their pointers.
BuiltModule::BuiltModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
  if (!module_) return;
  getClassObject_ = ExportOf<decltype(getClassObject_)>(module_, "DllGetClassObject");
  canUnloadNow_ = ExportOf<decltype(canUnloadNow_)>(module_, "DllCanUnloadNow");
  register_ = ExportOf<decltype(register_)>(module_, "DllRegisterServer");
  unregister_ = ExportOf<decltype(unregister_)>(module_, "DllUnregisterServer");
}

// Objects obtained through GetClassObject must be released before this, since their code may be
// unmapped with the module.
BuiltModule::~BuiltModule() {
  if (module_) FreeLibrary(module_);
}

namespace {

// Empties the folder depth first, because RemoveDirectoryW only removes an empty one. A path that
// does not exist passes through without effect.
void RemoveFolder(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would recurse into the same folder or climb to its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveFolder(child);
      } else {
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder is removed, as an open search handle would hold on to it.
    FindClose(search);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

}  // namespace

TempFolder::TempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test programs running side by side apart. Within one process, the same
  // name gives the same path, so two such objects must not be alive together. GetTempPathW already
  // ends in a backslash.
  path_ = std::wstring(temp) + L"pontis-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
  // Clears what an earlier process with the same id may have left, so that the folder starts
  // empty.
  RemoveFolder(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveFolder(path_); }

}  // namespace pontis::test
