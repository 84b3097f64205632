// Registration of the built Pontis.dll against the prefix's real registry, through real
// regsvr32 and through direct calls of its exports, and beside the other architecture's
// build. Every test starts with no Pontis entry in either registry view and leaves none
// behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Pontis_h.h"
#include "support/com/owners.h"
#include "support/registry_key.h"
#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

using ClassKeys = ModuleClassKeys;
const auto& kClasses = kModuleClasses;
const wchar_t* const kLibId = kModuleLibId;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring ClsidKey(const ClassKeys& c) { return std::wstring(L"CLSID\\") + c.clsid; }
std::wstring InprocKey(const ClassKeys& c) { return ClsidKey(c) + L"\\InprocServer32"; }
std::wstring TypeLibPlatformKey() { return ModuleTypeLibCountKey(); }

// The names of a key's subkeys in a view, sorted without regard to case.
std::vector<std::wstring> Subkeys(const std::wstring& path, REGSAM view) {
  std::vector<std::wstring> names;
  RegKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, key.receive()) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return names;
}

// Nothing of the module in either view; names what is left otherwise.
testing::AssertionResult NothingLeft() {
  if (const auto left = ModuleEntryLeft()) return testing::AssertionFailure() << Narrow(*left) << " left";
  return testing::AssertionSuccess();
}

// Every key and value that a registration writes for a class, with its count and the
// module's file name, in a registry view.
void ExpectClassEntries(const ClassKeys& c, DWORD count, REGSAM view = 0,
                        const std::wstring& fileName = L"Pontis.dll") {
  SCOPED_TRACE(testing::Message() << "class " << Narrow(c.progId) << (view ? ", other view" : ""));
  EXPECT_EQ(ReadString(c.progId), std::wstring(c.description));
  EXPECT_EQ(ReadString(std::wstring(c.progId) + L"\\CLSID"), std::wstring(c.scriptClsid));
  EXPECT_EQ(ReadString(c.versionIndependentProgId), std::wstring(c.description));
  EXPECT_EQ(ReadString(std::wstring(c.versionIndependentProgId) + L"\\CLSID"), std::wstring(c.scriptClsid));
  EXPECT_EQ(ReadString(std::wstring(c.versionIndependentProgId) + L"\\CurVer"), std::wstring(c.progId));
  EXPECT_EQ(ReadString(ClsidKey(c), nullptr, view), std::wstring(c.description));
  EXPECT_EQ(ReadString(ClsidKey(c) + L"\\ProgID", nullptr, view), std::wstring(c.progId));
  EXPECT_EQ(ReadString(ClsidKey(c) + L"\\VersionIndependentProgID", nullptr, view),
            std::wstring(c.versionIndependentProgId));
  EXPECT_TRUE(KeyExists(ClsidKey(c) + L"\\Programmable", view));
  EXPECT_EQ(ReadString(InprocKey(c), nullptr, view), fileName);
  EXPECT_EQ(ReadString(InprocKey(c), L"ThreadingModel", view), std::wstring(L"Apartment"));
  EXPECT_EQ(ReadDword(InprocKey(c), L"RefCount", view), count);
  auto typeLib = ReadString(ClsidKey(c) + L"\\TypeLib", nullptr, view);
  ASSERT_TRUE(typeLib.has_value());
  EXPECT_EQ(CompareStringOrdinal(typeLib->c_str(), -1, kLibId, -1, TRUE), CSTR_EQUAL);
  const std::wstring categories = ClsidKey(c) + L"\\Implemented Categories";
  EXPECT_EQ(KeyExists(categories + L"\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", view), c.safeForScripting);
  EXPECT_EQ(KeyExists(categories + L"\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", view), c.safeForScripting);
  // The class key holds these subkeys and no stray one; InprocServer32 holds none.
  std::vector<std::wstring> expected = {L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                        L"VersionIndependentProgID"};
  if (c.safeForScripting) expected.insert(expected.begin(), L"Implemented Categories");
  EXPECT_EQ(Subkeys(ClsidKey(c), view), expected);
  EXPECT_EQ(Subkeys(InprocKey(c), view), std::vector<std::wstring>{});
}

// The type library's entries for one platform (the test program's own, or the other's).
void ExpectTypeLibEntries(DWORD count, bool otherPlatform = false, const std::wstring& fileName = L"Pontis.dll") {
  SCOPED_TRACE(otherPlatform ? "type library, other platform" : "type library");
  EXPECT_EQ(ReadString(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"), std::wstring(L"Pontis 1.0 Type Library"));
  EXPECT_EQ(ReadString(ModuleTypeLibCountKey(otherPlatform)), fileName);
  EXPECT_EQ(ReadDword(ModuleTypeLibCountKey(otherPlatform), L"RefCount"), count);
  // Registered under the bare name, with no help folder: no module's folder is named.
  EXPECT_EQ(ReadString(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\HELPDIR"), std::wstring(L""));
}

void ExpectEverythingRegistered(DWORD count) {
  for (const ClassKeys& c : kClasses) ExpectClassEntries(c, count);
  ExpectTypeLibEntries(count);
}

// The interface keys through which scripts and marshaling find the type library.
void ExpectInterfaceKeys(REGSAM view) {
  for (const wchar_t* iid : kModuleInterfaces) {
    const std::wstring key = std::wstring(L"Interface\\") + iid;
    EXPECT_EQ(ReadString(key + L"\\TypeLib", nullptr, view), std::wstring(kLibId)) << Narrow(key) << " view " << view;
  }
}

using Exports = BuiltModule;

// regsvr32 of the test's own architecture, started from another folder than the module's.
std::optional<DWORD> Regsvr32(const std::wstring& arguments, const std::wstring& folder) {
  return RunProcess(L"regsvr32.exe /s " + arguments + L" \"" + BuiltDllPath() + L"\"", folder);
}

class Registration : public testing::Test {
 protected:
  void SetUp() override { RemoveModuleEntries(); }
  void TearDown() override {
    RemoveModuleEntries();
    EXPECT_TRUE(NothingLeft());
  }
};

TEST_F(Registration, CountsEveryEntryAndRemovesThemWithTheLastUnregistration) {
  Exports dll;
  ASSERT_TRUE(dll.loaded());
  ASSERT_EQ(dll.Register(), S_OK);
  ExpectEverythingRegistered(1);
  ASSERT_EQ(dll.Register(), S_OK);
  ExpectEverythingRegistered(2);

  EXPECT_EQ(dll.Unregister(), S_FALSE);
  ExpectEverythingRegistered(1);

  EXPECT_EQ(dll.Unregister(), S_OK);
  EXPECT_TRUE(NothingLeft());
  EXPECT_TRUE(KeyExists(L"CLSID"));
}

TEST_F(Registration, RealRegsvr32FromAnotherFolderRegistersTwiceAndUnregisters) {
  TempFolder elsewhere(L"regsvr32");
  ASSERT_EQ(Regsvr32(L"", elsewhere.path()), 0u);
  ASSERT_EQ(Regsvr32(L"", elsewhere.path()), 0u);
  ASSERT_EQ(Regsvr32(L"/u", elsewhere.path()), 0u);
  ExpectEverythingRegistered(1);

  // The last removal must not depend on the module being found through the search path.
  ASSERT_EQ(Regsvr32(L"/u", elsewhere.path()), 0u);
  EXPECT_TRUE(NothingLeft());
}

TEST_F(Registration, EntriesWithoutCountsGoWithTheFirstUnregistration) {
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  for (const ClassKeys& c : kClasses) DeleteValue(InprocKey(c), L"RefCount");
  DeleteValue(TypeLibPlatformKey(), L"RefCount");

  EXPECT_EQ(dll.Unregister(), S_OK);
  EXPECT_TRUE(NothingLeft());
}

TEST_F(Registration, RemovalTakesEachKeyWithEverythingUnderIt) {
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  for (const ClassKeys& c : kClasses) {
    for (const std::wstring& key : {ClsidKey(c) + L"\\Extra\\Deeper", std::wstring(c.progId) + L"\\Stray",
                                    std::wstring(c.versionIndependentProgId) + L"\\Stray"}) {
      HKEY created = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(created);
    }
  }
  EXPECT_EQ(dll.Unregister(), S_OK);
  EXPECT_TRUE(NothingLeft());
}

// A count that is not a sane count reads as 0: of another type, of another size, or
// 0xFFFFFFFF, which the next registration would wrap to 0 and so leave uncounted; in a
// class's key and in the type library's. Unregistration lowers the counts without failing
// on the value it found.
TEST_F(Registration, CountThatIsNotASaneCountReadsAsZero) {
  const DWORD kLargest = 0xFFFFFFFF;
  const DWORD kFive = 5;
  const ULONGLONG kWide = 5;
  const BYTE kTwoBytes[2] = {1, 0};
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    DWORD after;  // the count after one more registration
  } cases[] = {
      {"a text without its end", REG_SZ, L"5", 4, 1},
      {"a text", REG_SZ, L"7", sizeof(L"7"), 1},
      {"the largest count", REG_DWORD, &kLargest, sizeof(kLargest), 1},
      {"binary of four bytes", REG_BINARY, &kFive, sizeof(kFive), 1},
      {"binary of two bytes", REG_BINARY, kTwoBytes, sizeof(kTwoBytes), 1},
      {"a 64-bit number", REG_QWORD, &kWide, sizeof(kWide), 1},
      {"a number of two bytes", REG_DWORD, &kFive, 2, 1},
      {"a sane count", REG_DWORD, &kFive, sizeof(kFive), 6},
  };
  Exports dll;
  ASSERT_TRUE(dll.loaded());
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const bool inTypeLib : {false, true}) {
      const Case& c = cases[i];
      const std::wstring key = inTypeLib ? TypeLibPlatformKey() : InprocKey(kClasses[0]);
      SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name << " in " << Narrow(key));
      RemoveModuleEntries();
      ASSERT_EQ(dll.Register(), S_OK);
      HKEY opened = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExW(opened, L"RefCount", 0, c.type, static_cast<const BYTE*>(c.data), c.size),
                ERROR_SUCCESS);
      RegCloseKey(opened);

      ASSERT_EQ(dll.Register(), S_OK);
      EXPECT_EQ(ReadDword(key, L"RefCount"), c.after) << "counted from the value or from 0";
      EXPECT_EQ(ReadDword(InprocKey(kClasses[1]), L"RefCount"), 2u);
      const bool lastOfKey = c.after == 1;
      EXPECT_EQ(dll.Unregister(), inTypeLib && lastOfKey ? S_OK : S_FALSE);
      if (lastOfKey) {
        EXPECT_FALSE(KeyExists(inTypeLib ? ModuleTypeLibKey() : ClsidKey(kClasses[0])));
      } else {
        EXPECT_EQ(ReadDword(key, L"RefCount"), c.after - 1);
      }
      ExpectClassEntries(kClasses[1], 1);
    }
  }
}

// The ProgID values under CLSID\<class id> are data anyone may change: removal takes the
// class's own ProgID keys and never a key those values name.
TEST_F(Registration, RemovalLeavesKeysTheStoredProgIdsNameAlone) {
  const std::wstring kVictims[] = {L"PontisTest.Victim.A", L"PontisTest.Victim.B"};
  for (const std::wstring& victim : kVictims) {
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (victim + L"\\Sub").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
  }
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  for (const ClassKeys& c : kClasses) {
    ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, (ClsidKey(c) + L"\\ProgID").c_str(), REG_SZ, kVictims[0].c_str(), 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, (ClsidKey(c) + L"\\VersionIndependentProgID").c_str(), REG_SZ,
                           kVictims[1].c_str(), 0),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(dll.Unregister(), S_OK);
  for (const std::wstring& victim : kVictims) {
    EXPECT_TRUE(KeyExists(victim + L"\\Sub")) << std::string(victim.begin(), victim.end());
    DeleteTree(victim);
  }
  EXPECT_TRUE(NothingLeft());
}

TEST_F(Registration, MissingClassKeyStopsTheClassWalkButNotTheTypeLibrary) {
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  DeleteTree(InprocKey(kClasses[1]));

  EXPECT_EQ(dll.Unregister(), S_OK);
  // The first class went; the second and third keep what they had.
  EXPECT_FALSE(KeyExists(ClsidKey(kClasses[0])));
  EXPECT_FALSE(KeyExists(kClasses[0].progId));
  EXPECT_TRUE(KeyExists(ClsidKey(kClasses[1])));
  EXPECT_TRUE(KeyExists(kClasses[1].progId));
  ExpectClassEntries(kClasses[2], 1);
  EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + kLibId));
}

TEST_F(Registration, MissingTypeLibraryKeyFailsAndTouchesNoClass) {
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  DeleteTree(TypeLibPlatformKey());

  EXPECT_EQ(dll.Unregister(), E_FAIL);
  for (const ClassKeys& c : kClasses) ExpectClassEntries(c, 1);
}

// A module in a folder whose path is longer than the system's classic limit: registration
// reads the whole path and registers under the bare name as always (the type library is
// loaded through the path's short form where the file system has one), or fails having
// written and counted nothing. Scripts can then call the module from there.
TEST_F(Registration, ModuleInAFolderOf300CharactersRegistersOrWritesNothing) {
  TempFolder base(L"longpath");
  std::wstring folder = base.path();
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(40, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  }
  const std::wstring path = folder + L"\\Pontis.dll";
  ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE)) << GetLastError();
  wchar_t shortForm[MAX_PATH] = {};
  const DWORD shortLength = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
  const bool hasShortForm = shortLength > 0 && shortLength < MAX_PATH;
  {
    Exports dll(path);
    ASSERT_TRUE(dll.loaded()) << GetLastError();
    const HRESULT registered = dll.Register();
    if (SUCCEEDED(registered)) {
      ExpectEverythingRegistered(1);
      ComPtr<IClassFactory> factory;
      ASSERT_EQ(dll.GetClassObject(CLSID_KelTestClass, IID_IClassFactory, factory.receive_void()), S_OK);
      ComPtr<IDispatch> engine;
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, engine.receive_void()), S_OK);
      LPOLESTR names[] = {const_cast<LPOLESTR>(L"RunTestEx")};
      DISPID id = 0;
      EXPECT_EQ(engine->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "the type library loads from there";
      engine.reset();
      factory.reset();
      EXPECT_EQ(dll.Unregister(), S_OK);
      EXPECT_TRUE(NothingLeft());
    } else {
      EXPECT_FALSE(hasShortForm) << std::hex << registered << ": a short form was there to load from";
      EXPECT_TRUE(NothingLeft()) << std::hex << registered;
    }
  }
  DeleteFileW(path.c_str());
}

// A module whose folder and file name hold characters the registry scripts give a meaning
// (a quote ends a quoted text there, a percent sign starts a replacement): its entries
// name its file exactly, with nothing stray beside them, and removal leaves nothing.
TEST_F(Registration, ModuleWithQuotesOrPercentSignsInItsNameRegistersItsOwnName) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* file;
  } cases[] = {
      {L"it's here", L"Pon'tis.dll"},
      {L"it''s here", L"Pon''tis'.dll"},
      {L"100% here", L"Pon%tis%.dll"},
      {L"{braces} = here", L"Pon{tis} = s 'x'.dll"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << Narrow(c.file));
    TempFolder folder(c.folder);
    const std::wstring path = folder.path() + L"\\" + c.file;
    ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE)) << GetLastError();
    {
      Exports dll(path);
      ASSERT_TRUE(dll.loaded()) << GetLastError();
      ASSERT_EQ(dll.Register(), S_OK);
      for (const ClassKeys& k : kClasses) ExpectClassEntries(k, 1, 0, c.file);
      ExpectTypeLibEntries(1, false, c.file);
      EXPECT_EQ(dll.Unregister(), S_OK);
      EXPECT_TRUE(NothingLeft());
    }
    RemoveModuleEntries();
    DeleteFileW(path.c_str());
  }
}

// The two builds registered side by side, each through the regsvr32 of its architecture.
std::wstring BuildDll(bool other) { return other ? OtherBuildFolder() + L"\\Pontis.dll" : BuiltDllPath(); }

std::optional<DWORD> RegisterBuild(bool other, const wchar_t* arguments = L"") {
  return RunProcess(L"\"" + SystemProgram(L"regsvr32.exe", other) + L"\" /s " + arguments + L" \"" + BuildDll(other) +
                    L"\"");
}

// The cscript of an architecture creates the module's three classes by ProgID from the
// build's folder, where the library search finds the bare name; the exit code counts the
// classes it could not create.
std::optional<DWORD> CreateClassesFromScript(bool other, std::string* output) {
  const std::wstring folder = other ? OtherBuildFolder() : ProgramFolder();
  return RunProcess(L"\"" + SystemProgram(L"cscript.exe", other) + L"\" //nologo \"" + ProgramFolder() +
                        L"\\scripts\\create_classes.js\"",
                    folder, output);
}

// On 64-bit Windows the two architectures' modules count apart, each in its own registry
// view, while the ProgID keys and the type library's key are one for both. Removing either
// keeps what the other needs: its classes, the shared ProgIDs, the interface keys and the
// type library with its own platform's entry and count.
TEST_F(Registration, BothArchitecturesSideBySideEitherRemovedFirst) {
  ASSERT_NE(GetFileAttributesW(BuildDll(true).c_str()), INVALID_FILE_ATTRIBUTES)
      << "the other architecture's build: " << Narrow(BuildDll(true));
  for (const bool otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst ? "the other architecture removed first" : "this architecture removed first");
    const auto viewOf = [](bool other) { return other ? OtherView() : REGSAM{0}; };
    ASSERT_EQ(RegisterBuild(false), 0u);
    ASSERT_EQ(RegisterBuild(true), 0u);
    for (const bool other : {false, true}) {
      for (const ClassKeys& c : kClasses) ExpectClassEntries(c, 1, viewOf(other));
      ExpectTypeLibEntries(1, other);
    }

    const bool removed = otherFirst;
    const bool stays = !otherFirst;
    ASSERT_EQ(RegisterBuild(removed, L"/u"), 0u);
    for (const ClassKeys& c : kClasses) {
      ExpectClassEntries(c, 1, viewOf(stays));
      EXPECT_FALSE(KeyExists(ClsidKey(c), viewOf(removed))) << Narrow(c.progId);
    }
    ExpectTypeLibEntries(1, stays);
    EXPECT_FALSE(KeyExists(ModuleTypeLibCountKey(removed)));
    ExpectInterfaceKeys(viewOf(stays));
    std::string output;
    EXPECT_EQ(CreateClassesFromScript(stays, &output), 0u) << output;

    ASSERT_EQ(RegisterBuild(stays, L"/u"), 0u);
    EXPECT_TRUE(NothingLeft());
  }
}

}  // namespace
}  // namespace pontis::test
