// Registration of the built Pontis.dll against the prefix's real registry, through real
// regsvr32 and through direct calls of its exports. Every test starts with no Pontis entry
// in the registry and leaves none behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pontis_h.h"
#include "support/com/owners.h"
#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

const wchar_t kLibId[] = L"{5672CF34-AD6E-11D4-9031-0050DA4F35E9}";

struct ClassKeys {
  const wchar_t* clsid;
  const wchar_t* scriptClsid;  // as the registry scripts write it
  const wchar_t* progId;
  const wchar_t* versionIndependentProgId;
  const wchar_t* description;
  bool safeForScripting;
};

const ClassKeys kClasses[] = {
    {L"{5672CF33-AD6E-11D4-9031-0050DA4F35E9}", L"{5672CF33-AD6E-11d4-9031-0050DA4F35E9}", L"Vantix.KelTest.1", L"Vantix.KelTest", L"KelTest Class", false},
    {L"{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}", L"{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}", L"Vantix.KELlinkDlgWrapper.1", L"Vantix.KELlinkDlgWrapper",
     L"KELlinkDlgWrapper Class", false},
    {L"{A162FE44-41FB-11D5-8EF9-00010219EB14}", L"{A162FE44-41FB-11D5-8EF9-00010219EB14}", L"Vantix.KovrinReportWrapper.1", L"Vantix.KovrinReportWrapper",
     L"KovrinReportWrapper Class", true},
};

const wchar_t* const kInterfaces[] = {
    L"{F8CB1290-2A4C-11D4-A81C-0060085DBC85}", L"{99601172-4DBF-4429-B188-9036A9B0DD6F}",
    L"{DED084C6-7D5D-4F2A-8ACA-D7AFC2A30AFA}", L"{1B0D0B38-F2C8-11D4-8ED5-00010219EB14}",
    L"{90CEB356-CEBC-45BE-94F8-0EEEBD74E134}", L"{A162FE49-41FB-11D5-8EF9-00010219EB14}",
};

std::wstring ClsidKey(const ClassKeys& c) { return std::wstring(L"CLSID\\") + c.clsid; }
std::wstring InprocKey(const ClassKeys& c) { return ClsidKey(c) + L"\\InprocServer32"; }

std::wstring TypeLibPlatformKey() {
  return std::wstring(L"TypeLib\\") + kLibId + (sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32");
}

void RemoveAllEntries() {
  for (const ClassKeys& c : kClasses) {
    DeleteTree(c.progId);
    DeleteTree(c.versionIndependentProgId);
    DeleteTree(ClsidKey(c));
  }
  DeleteTree(std::wstring(L"TypeLib\\") + kLibId);
  for (const wchar_t* iid : kInterfaces) DeleteTree(std::wstring(L"Interface\\") + iid);
}

bool NoEntryLeft(std::wstring* what) {
  for (const ClassKeys& c : kClasses) {
    for (const std::wstring& key : {std::wstring(c.progId), std::wstring(c.versionIndependentProgId), ClsidKey(c)}) {
      if (KeyExists(key)) {
        *what = key;
        return false;
      }
    }
  }
  if (KeyExists(std::wstring(L"TypeLib\\") + kLibId)) {
    *what = std::wstring(L"TypeLib\\") + kLibId;
    return false;
  }
  for (const wchar_t* iid : kInterfaces) {
    if (KeyExists(std::wstring(L"Interface\\") + iid)) {
      *what = std::wstring(L"Interface\\") + iid;
      return false;
    }
  }
  return true;
}

// Every key and value that a registration writes for a class, with its count.
void ExpectClassEntries(const ClassKeys& c, DWORD count) {
  SCOPED_TRACE(testing::Message() << "class " << std::string(c.progId, c.progId + wcslen(c.progId)));
  EXPECT_EQ(ReadString(c.progId), std::wstring(c.description));
  EXPECT_EQ(ReadString(std::wstring(c.progId) + L"\\CLSID"), std::wstring(c.scriptClsid));
  EXPECT_EQ(ReadString(c.versionIndependentProgId), std::wstring(c.description));
  EXPECT_EQ(ReadString(std::wstring(c.versionIndependentProgId) + L"\\CLSID"), std::wstring(c.scriptClsid));
  EXPECT_EQ(ReadString(std::wstring(c.versionIndependentProgId) + L"\\CurVer"), std::wstring(c.progId));
  EXPECT_EQ(ReadString(ClsidKey(c)), std::wstring(c.description));
  EXPECT_EQ(ReadString(ClsidKey(c) + L"\\ProgID"), std::wstring(c.progId));
  EXPECT_EQ(ReadString(ClsidKey(c) + L"\\VersionIndependentProgID"), std::wstring(c.versionIndependentProgId));
  EXPECT_TRUE(KeyExists(ClsidKey(c) + L"\\Programmable"));
  EXPECT_EQ(ReadString(InprocKey(c)), std::wstring(L"Pontis.dll"));
  EXPECT_EQ(ReadString(InprocKey(c), L"ThreadingModel"), std::wstring(L"Apartment"));
  EXPECT_EQ(ReadDword(InprocKey(c), L"RefCount"), count);
  auto typeLib = ReadString(ClsidKey(c) + L"\\TypeLib");
  ASSERT_TRUE(typeLib.has_value());
  EXPECT_EQ(CompareStringOrdinal(typeLib->c_str(), -1, kLibId, -1, TRUE), CSTR_EQUAL);
  const std::wstring categories = ClsidKey(c) + L"\\Implemented Categories";
  EXPECT_EQ(KeyExists(categories + L"\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"), c.safeForScripting);
  EXPECT_EQ(KeyExists(categories + L"\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"), c.safeForScripting);
}

void ExpectTypeLibEntries(DWORD count) {
  EXPECT_EQ(ReadString(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"), std::wstring(L"Pontis 1.0 Type Library"));
  EXPECT_EQ(ReadString(TypeLibPlatformKey()), std::wstring(L"Pontis.dll"));
  EXPECT_EQ(ReadDword(TypeLibPlatformKey(), L"RefCount"), count);
}

void ExpectEverythingRegistered(DWORD count) {
  for (const ClassKeys& c : kClasses) ExpectClassEntries(c, count);
  ExpectTypeLibEntries(count);
}

// The module's exports, called directly.
class Exports {
 public:
  explicit Exports(const std::wstring& path = BuiltDllPath()) : module_(LoadLibraryW(path.c_str())) {}
  ~Exports() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }
  HRESULT Register() const { return Call("DllRegisterServer"); }
  HRESULT Unregister() const { return Call("DllUnregisterServer"); }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        GetProcAddress(module_, "DllGetClassObject"));
    return entry ? entry(clsid, iid, out) : E_NOTIMPL;
  }

 private:
  HRESULT Call(const char* name) const {
    auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module_, name));
    return entry ? entry() : E_NOTIMPL;
  }
  HMODULE module_;
};

// regsvr32 of the test's own architecture, started from another folder than the module's.
std::optional<DWORD> Regsvr32(const std::wstring& arguments, const std::wstring& folder) {
  return RunProcess(L"regsvr32.exe /s " + arguments + L" \"" + BuiltDllPath() + L"\"", folder);
}

class Registration : public testing::Test {
 protected:
  void SetUp() override { RemoveAllEntries(); }
  void TearDown() override {
    RemoveAllEntries();
    std::wstring left;
    EXPECT_TRUE(NoEntryLeft(&left)) << "left behind";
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
  std::wstring left;
  EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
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
  std::wstring left;
  EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
}

TEST_F(Registration, EntriesWithoutCountsGoWithTheFirstUnregistration) {
  Exports dll;
  ASSERT_EQ(dll.Register(), S_OK);
  for (const ClassKeys& c : kClasses) DeleteValue(InprocKey(c), L"RefCount");
  DeleteValue(TypeLibPlatformKey(), L"RefCount");

  EXPECT_EQ(dll.Unregister(), S_OK);
  std::wstring left;
  EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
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
  std::wstring left;
  EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
}

// A count that is not a sane count reads as 0: of another type, of another size, or
// 0xFFFFFFFF, which the next registration would wrap to 0 and so leave uncounted.
TEST_F(Registration, CountThatIsNotASaneCountReadsAsZero) {
  const DWORD kLargest = 0xFFFFFFFF;
  const DWORD kFive = 5;
  const ULONGLONG kWide = 5;
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"a text", REG_SZ, L"5", 4},
      {"the largest count", REG_DWORD, &kLargest, sizeof(kLargest)},
      {"binary of four bytes", REG_BINARY, &kFive, sizeof(kFive)},
      {"a 64-bit number", REG_QWORD, &kWide, sizeof(kWide)},
      {"a number of two bytes", REG_DWORD, &kFive, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RemoveAllEntries();
    Exports dll;
    ASSERT_EQ(dll.Register(), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, InprocKey(kClasses[0]).c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"RefCount", 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(dll.Register(), S_OK);
    EXPECT_EQ(ReadDword(InprocKey(kClasses[0]), L"RefCount"), 1u) << "counted from 0";
    EXPECT_EQ(ReadDword(InprocKey(kClasses[1]), L"RefCount"), 2u);
    EXPECT_EQ(dll.Unregister(), S_FALSE);
    EXPECT_FALSE(KeyExists(ClsidKey(kClasses[0])));
    ExpectClassEntries(kClasses[1], 1);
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
  std::wstring left;
  EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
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
      std::wstring left;
      EXPECT_TRUE(NoEntryLeft(&left)) << std::string(left.begin(), left.end());
    } else {
      EXPECT_FALSE(hasShortForm) << std::hex << registered << ": a short form was there to load from";
      std::wstring left;
      EXPECT_TRUE(NoEntryLeft(&left)) << std::hex << registered << " " << std::string(left.begin(), left.end());
    }
  }
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace pontis::test
