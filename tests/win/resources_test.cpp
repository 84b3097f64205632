// The resources and the type library of the built Pontis.dll, read from the file the way the
// host and the system read them: texts by id, icons by id, registry scripts, the TYPELIB
// resource through LoadTypeLibEx, and the version block.

#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pontis_version.h"
#include "support/com/guid_text.h"
#include "support/com/owners.h"

namespace pontis {
namespace {

// The built module lies next to the test program.
std::wstring BuiltModulePath() {
  // A null module handle asks for the path of the running program. The returned length, not the
  // terminator, sets how much of the buffer becomes the string.
  wchar_t exe[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, length);
  // Keeps everything up to and including the last backslash: in C:\out\tests.exe it is at index 6,
  // so erasing from 7 leaves C:\out\. Without any backslash, npos + 1 wraps to 0, the whole path
  // is erased and the bare file name is left to the loader's search.
  path.erase(path.find_last_of(L'\\') + 1);
  return path + L"Pontis.dll";
}

// Cuts each wide character down to one char, which is exact for ASCII only. The results go into
// failure messages, never into a comparison, so a mangled character would cost readability and not
// correctness.
std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

// The module mapped as a data file: its resources can be read, none of its code runs.
class ModuleImage {
 public:
  // A failed load leaves module_ null instead of throwing. The fixture checks this once in SetUp,
  // before any test body runs.
  ModuleImage()
      : module_(LoadLibraryExW(BuiltModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  // The destructor frees the handle, so a copy would free the same mapping twice.
  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;
  ~ModuleImage() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// Googletest builds a new fixture object for each test, so each one maps the module afresh and
// unmaps it when the fixture is destroyed.
class ResourceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests can use image_ without
  // checking it again.
  void SetUp() override {
    ASSERT_NE(image_.get(), nullptr) << Narrow(BuiltModulePath()) << " error " << GetLastError();
  }

  // The resource's bytes, or an empty view when it does not exist.
  std::pair<const BYTE*, DWORD> Data(const wchar_t* type, WORD id) const {
    // The type may be a predefined one such as RT_ICON or a name such as L"REGISTRY"; the id is
    // always numeric and travels as a pointer-sized integer through MAKEINTRESOURCEW.
    HRSRC found = FindResourceW(image_.get(), MAKEINTRESOURCEW(id), type);
    if (!found) return {nullptr, 0};
    HGLOBAL loaded = LoadResource(image_.get(), found);
    // The pointer leads straight into the mapped module. Nothing has to be freed, but the bytes
    // are valid only while image_ lives, and text among them has no guaranteed terminator, so
    // callers must use the size.
    return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(image_.get(), found)};
  }

  ModuleImage image_;
};

struct TextCase {
  UINT id;
  const wchar_t* text;
};

const TextCase kTexts[] = {
    {106, L"Value"},
    {111, L"Cannot start Kovrin.\nCheck that Kovrin is installed.\n"},
    {112, L"Unable to start Kovrin"},
    {115, L"Run Kovrin Test"},
    {117, L"Call to Kovrin"},
    {118, L"Test path:"},
    {119, L"Test run name:"},
    {120, L"Open Kovrin Report"},
    {121, L"Compiled module:"},
    {122, L"Function name:"},
    {123, L"Return value:"},
    {125, L"Test set:"},
    {126, L"Connect to Archeon and try again."},
    {129, L"Type"},
    {130, L"Please complete all required information."},
    {131, L"none"},
    {132, L"Please install Kovrin 8.2 or a later version."},
    {133, L"Function arguments:"},
    {134, L"The function call was unsuccessful.\nThe called function does not exist, cannot be "
          L"called, or has timed out."},
    {135, L"Zentrik cannot write the test results to the test folder.\nCheck the security "
          L"permissions for the test folder."},
    {136, L"Arg. #"},
    {138, L"in"},
    {139, L"out"},
    {140, L"inout"},
    {141, L"In Value"},
    {142, L"Out Value"},
    // Ends without a line feed.
    {143, L"Kovrin is currently performing another operation and therefore it cannot run the "
          L"test. Wait for Kovrin to complete the operation and click Retry.\n\nNote: If a "
          L"dialog box is open in Kovrin, you must close it."},
    // Ends with two line feeds.
    {144, L"Kovrin is currently performing another operation. Wait for Kovrin to complete the "
          L"operation and try again.\n\nNote: If a dialog box is open in Kovrin, you must close "
          L"it.\n\n"},
    {145, L"Subject"},
    {146, L"Test %s does not exist in Archeon"},
    {147, L"Test does not exist."},
    {148, L"Cannot run the test in Archeon."},
    // One double quote among the seven characters.
    {149, L"Results name cannot contain /*?<>\"|."},
    {150, L"Name"},
    // Two blanks after "Server:" and "Domain:", one after "Project:".
    {151, L"'Kovrin test from:\n'Server:  %s\n'Domain:  %s\n'Project: %s\n"},
    {152, L"To view the arguments of the selected Kovrin function, Kovrin must be open."},
    {153, L"The selected script is a compiled module (not a test).\nYou cannot run a compiled "
          L"module"},
    {154, L"Failed to run Kovrin test."},
    {155, L"Compiled module %s does not exist in Archeon"},
    {156, L"Kovrin test execution failed. Kovrin reported the following error:\n\n%s"},
    {159, L"Test"},
    {160, L"Function"},
    {162, L"Function started"},
    {163, L"Function %s started"},
    {164, L"Start Kovrin Function (%s)"},
    {165, L"Kovrin Function Results"},
    {166, L"Function <font color=blue>%s</font> ended"},
    {167, L"Function %s ended\nReturn value is: %s"},
    {168, L"A general error occurred while calling a Kovrin function"},
    {169, L"Kovrin function execution failed. Kovrin reported the following error:\n\n%s"},
    {170, L"You can call Kovrin functions from compiled modules only.\nThe path you specified is "
          L"not a compiled module."},
    {171, L"You must install a later version of Kovrin or an update patch to view the Kovrin "
          L"report within your Zentrik Test Results.\nYou can also view the results of your "
          L"Kovrin test in the %s result folder.\n"},
    {172, L"Incompatible Report Version"},
    // The dialogs' refusal of an out or inout argument whose name the test script cannot take.
    {173, L"The name of argument %s, \"%s\", is not a variable name of the test script.\nOnly an in "
          L"argument can have this name."},
    // A runner call that passed its bound, which "%d" names in seconds.
    {174, L"Kovrin did not answer within %d seconds and was closed."},
    // The dialogs' line of text after an OK that read the rows again.
    {175, L"The list was read again for your change. Check the values, then click OK."},
    // The dialogs' refusal of an out or inout argument whose variable an earlier one passes.
    {176, L"The name of argument %s, \"%s\", is already the variable of argument %s.\nOnly one out or "
          L"inout argument can have this name."},
};

// The whole text as stored, without the copy into a buffer that could cut it short.
std::wstring LoadText(HMODULE module, UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource itself in the variable
  // passed as the buffer, hence the cast. That text is not null-terminated, so the returned length
  // must bound the copy. A missing text and an empty one both give 0 and come back as an empty
  // string.
  const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 ? std::wstring(text, length) : std::wstring();
}

TEST_F(ResourceTest, EveryTextLoadsExactlyInUsEnglish) {
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    const TextCase& c = kTexts[i];
    EXPECT_EQ(LoadText(image_.get(), c.id), c.text) << "case " << i << ", id " << c.id;
    // LoadStringW chooses a language by itself, so this lookup pins the language separately.
    // Strings are stored in blocks of 16 numbered from 1: id 106 gives 106 / 16 + 1 = 7, the block
    // for ids 96 to 111. It proves that the US English block exists, while the comparison above
    // covers the text.
    EXPECT_NE(FindResourceExW(image_.get(), RT_STRING,
                              MAKEINTRESOURCEW(c.id / 16 + 1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr)
        << "case " << i << ", id " << c.id;
  }
}

// EnumResourceNamesW calls this once per string block and passes its last argument through
// unchanged, here the address of the caller's vector. A numeric name is an integer in the
// pointer's low word and must not be read as a string.
BOOL CALLBACK CollectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR blocks) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<WORD>*>(blocks)->push_back(LOWORD(reinterpret_cast<ULONG_PTR>(name)));
  }
  // Returning FALSE would end the enumeration after the first block.
  return TRUE;
}

// Every string block the module has holds exactly the listed texts, so the gaps in the
// numbering (124, 127, 128, 137, ...) and everything outside it load nothing.
TEST_F(ResourceTest, NoTextBesidesTheListedOnes) {
  std::vector<WORD> blocks;
  EnumResourceNamesW(image_.get(), RT_STRING, CollectBlock, reinterpret_cast<LONG_PTR>(&blocks));
  ASSERT_FALSE(blocks.empty());

  std::set<UINT> listed;
  for (const TextCase& c : kTexts) listed.insert(c.id);
  std::set<UINT> present;
  for (WORD block : blocks) {
    for (UINT id = (block - 1u) * 16u; id < block * 16u; ++id) {
      if (!LoadText(image_.get(), id).empty()) present.insert(id);
    }
  }
  EXPECT_EQ(present, listed);
  for (UINT id : {124u, 127u, 128u, 137u, 157u, 161u, 177u}) {
    wchar_t buffer[64] = L"untouched";
    EXPECT_EQ(LoadStringW(image_.get(), id, buffer, 64), 0) << "id " << id;
  }
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD iconId;
};
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
  IconGroupEntry entries[1];
};
#pragma pack(pop)

// Icons 201 (test step) and 208 (function step): each a group of a 16x16 and a 32x32 image
// that the system turns into icons, and the two pictures differ.
TEST_F(ResourceTest, StepIconsHoldSmallAndLargeImages) {
  // Holds the raw bytes of the 16-pixel image under its group id, for the comparison after the
  // loop.
  std::map<WORD, std::vector<BYTE>> pictures;
  for (WORD groupId : {201, 208}) {
    const auto group = Data(RT_GROUP_ICON, groupId);
    ASSERT_NE(group.first, nullptr) << "icon " << groupId;
    const auto* header = reinterpret_cast<const IconGroupHeader*>(group.first);
    // Icon and cursor groups share this header; 1 marks icons and 2 marks cursors.
    ASSERT_EQ(header->type, 1) << "icon " << groupId;
    std::set<int> sizes;
    for (WORD e = 0; e < header->count; ++e) {
      const IconGroupEntry& entry = header->entries[e];
      // A set, so several images of one size, for instance in different colour depths, count once.
      // The check after the loop still fails on any third width.
      sizes.insert(entry.width);
      // The group holds only descriptions. The pixels are in a separate RT_ICON resource that the
      // entry names by id.
      const auto image = Data(RT_ICON, entry.iconId);
      ASSERT_NE(image.first, nullptr) << "icon " << groupId << " image " << e;
      // TRUE asks for an icon rather than a cursor, and 0x00030000 is the icon format version the
      // function expects. The cast only satisfies the signature. As LR_SHARED is not given, the
      // handle belongs to the test and has to be destroyed.
      HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.first), image.second, TRUE,
                                            0x00030000, entry.width, entry.height, 0);
      EXPECT_NE(icon, nullptr) << "icon " << groupId << " image " << e;
      if (icon) DestroyIcon(icon);
      if (entry.width == 16) pictures[groupId].assign(image.first, image.first + image.second);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32})) << "icon " << groupId;
  }
  EXPECT_NE(pictures[201], pictures[208]);
}

// Each registry script sits under the id its class is registered with and names that class.
TEST_F(ResourceTest, RegistryScriptsNameTheirClasses) {
  // The searches below are case-sensitive, so the ids are spelled as in the scripts. That is why
  // the first one has a lower-case d in 11d4, while the type library tests expect 11D4, the
  // upper-case form StringFromGUID2 produces.
  const struct {
    WORD id;
    const char* classId;
    const char* progId;
  } cases[] = {
      {102, "{5672CF33-AD6E-11d4-9031-0050DA4F35E9}", "Vantix.KelTest.1"},
      {107, "{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}", "Vantix.KELlinkDlgWrapper.1"},
      {112, "{A162FE44-41FB-11D5-8EF9-00010219EB14}", "Vantix.KovrinReportWrapper.1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto data = Data(L"REGISTRY", cases[i].id);
    ASSERT_NE(data.first, nullptr) << "case " << i;
    // Built from pointer and size, because the resource bytes need not end in a null.
    const std::string script(reinterpret_cast<const char*>(data.first), data.second);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(script.rfind("HKCR", 0), 0u) << "case " << i;
    EXPECT_NE(script.find(cases[i].classId), std::string::npos) << "case " << i;
    EXPECT_NE(script.find(cases[i].progId), std::string::npos) << "case " << i;
    // The raw resource still holds the placeholder, since nothing has expanded it yet. The single
    // quotes are part of the text searched for.
    EXPECT_NE(script.find("'%RELATIVE_PATH%'"), std::string::npos) << "case " << i;
  }
}

// The version block, read through the system's version API (loaded on demand, so that the
// test program needs no extra import library).
TEST_F(ResourceTest, VersionBlockDescribesTheModule) {
  HMODULE version = LoadLibraryW(L"version.dll");
  ASSERT_NE(version, nullptr);
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  auto size = reinterpret_cast<SizeFn>(
      reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeW")));
  auto info = reinterpret_cast<InfoFn>(
      reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoW")));
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")));
  ASSERT_TRUE(size && info && query);

  const std::wstring path = BuiltModulePath();
  DWORD ignored = 0;
  std::vector<BYTE> block(size(path.c_str(), &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(info(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(query(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &fixedSize));
  // The release's three fields (the file VERSION), the fourth 0, for file and product alike.
  const DWORD high = (PONTIS_VERSION_MAJOR << 16) | PONTIS_VERSION_MINOR;
  const DWORD low = PONTIS_VERSION_BUILD << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  const std::pair<const wchar_t*, const wchar_t*> values[] = {
      {L"FileVersion", L"" PONTIS_VERSION_TEXT},
      {L"ProductVersion", L"" PONTIS_VERSION_TEXT},
      {L"FileDescription", L"Pontis Module"},
      {L"ProductName", L"Pontis"},
      {L"InternalName", L"Pontis.dll"},
      {L"OriginalFilename", L"Pontis.dll"},
  };
  for (const auto& [name, expected] : values) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(block.data(), key.c_str(), reinterpret_cast<LPVOID*>(&value), &length))
        << Narrow(name);
    EXPECT_STREQ(value, expected) << Narrow(name);
  }
  // The system's registration tools look for this value before they call DllRegisterServer.
  wchar_t* selfRegister = nullptr;
  UINT length = 0;
  EXPECT_TRUE(query(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister",
                    reinterpret_cast<LPVOID*>(&selfRegister), &length));
  FreeLibrary(version);
}

// ---------------------------------------------------------------------------------------
// Type library

std::wstring TypeName(ITypeInfo* info) {
  Bstr name;
  // MEMBERID_NIL asks for the documentation of the type itself rather than of one of its members.
  info->GetDocumentation(MEMBERID_NIL, name.receive(), nullptr, nullptr, nullptr);
  return name.str();
}

// A parameter or return type as IDL writes it; a typelib stores BOOL as long.
std::wstring TypeText(ITypeInfo* owner, const TYPEDESC& type) {
  // Pointers and arrays wrap another description, so the function calls itself until it reaches a
  // plain type: VT_PTR around VT_BSTR becomes "BSTR*", VT_SAFEARRAY around VT_VARIANT becomes
  // "SAFEARRAY(VARIANT)".
  switch (type.vt) {
    case VT_PTR:
      return TypeText(owner, *type.lptdesc) + L"*";
    case VT_SAFEARRAY:
      return L"SAFEARRAY(" + TypeText(owner, *type.lptdesc) + L")";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> referenced;
      // A type reference has meaning only within the type info that holds it, which is why owner
      // is passed down through the recursion.
      if (FAILED(owner->GetRefTypeInfo(type.hreftype, referenced.receive()))) return L"?";
      return TypeName(referenced.get());
    }
    case VT_BSTR:
      return L"BSTR";
    case VT_I4:
      return L"long";
    case VT_INT:
      return L"int";
    case VT_VARIANT:
      return L"VARIANT";
    case VT_HRESULT:
      return L"HRESULT";
    default:
      // An unexpected type shows up by number, so a double (VT_R8, 5) reads "vt5" and the failed
      // signature comparison tells what was found.
      return L"vt" + std::to_wstring(type.vt);
  }
}

// The order of the words is fixed, whatever order the IDL used, and the expected signatures rely
// on it: in plus out gives "[in,out]", out plus retval gives "[out,retval]".
std::wstring DirectionText(USHORT flags) {
  std::wstring text;
  if (flags & PARAMFLAG_FIN) text += L"in";
  if (flags & PARAMFLAG_FOUT) text += text.empty() ? L"out" : L",out";
  if (flags & PARAMFLAG_FRETVAL) text += L",retval";
  return L"[" + text + L"]";
}

// "[in] BSTR name, [out,retval] int* pnRes": directions, types and names of a method.
std::wstring Signature(ITypeInfo* info, const FUNCDESC& func) {
  // GetNames puts the method's own name first and the parameters after it, so parameter p is at p
  // + 1 and 16 slots serve up to 15 parameters. The longest method in the tables, OpenReport, has
  // 8.
  BSTR names[16] = {};
  UINT count = 0;
  info->GetNames(func.memid, names, 16, &count);
  std::wstring text;
  for (SHORT p = 0; p < func.cParams; ++p) {
    const ELEMDESC& param = func.lprgelemdescParam[p];
    if (!text.empty()) text += L", ";
    text += DirectionText(param.paramdesc.wParamFlags) + L" " + TypeText(info, param.tdesc) + L" ";
    // A parameter the library holds no name for is shown as "?" instead of reading past the names
    // that were returned.
    text += static_cast<UINT>(p + 1) < count ? names[p + 1] : L"?";
  }
  // The caller owns every returned string, including the method name at index 0 that the text does
  // not use.
  for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
  return text;
}

class TypeLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE loads the library without writing to the registry, so the test leaves the
    // machine's registrations as they are.
    const HRESULT hr = LoadTypeLibEx(BuiltModulePath().c_str(), REGKIND_NONE, lib_.receive());
    ASSERT_EQ(hr, S_OK) << Narrow(BuiltModulePath());
  }

  // Looks through the types by name. A miss records a failure but does not end the test, so a
  // caller has to check the result before using it.
  ComPtr<ITypeInfo> Named(const wchar_t* name) const {
    ComPtr<ITypeInfo> info;
    for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
      lib_->GetTypeInfo(i, info.receive());
      if (TypeName(info.get()) == name) return info;
    }
    ADD_FAILURE() << "no type " << Narrow(name);
    return {};
  }

  // The vtable half of a dual interface.
  static ComPtr<ITypeInfo> VtablePart(ITypeInfo* dispatch) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> part;
    // Index -1 is a special request for the other half of a dual interface. It fails for a type
    // without one; the result then stays empty, and the tests assert on that.
    if (SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref))) {
      dispatch->GetRefTypeInfo(ref, part.receive());
    }
    return part;
  }

  ComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibTest, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(GuidText(attr->guid), L"{5672CF34-AD6E-11D4-9031-0050DA4F35E9}");
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  // The expectation follows the pointer size of the test program, so program and module have to be
  // built for the same bitness.
  EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  // The type library owns the structure, so it goes back through this call instead of being freed.
  // The type, function and variable descriptions below follow the same rule.
  lib_->ReleaseTLibAttr(attr);

  Bstr name, help, helpFile;
  // Index -1 means the library itself; indexes from 0 up are its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, name.receive(), help.receive(), nullptr, helpFile.receive()),
            S_OK);
  EXPECT_EQ(name.str(), L"PONTISLib");
  EXPECT_EQ(help.str(), L"Pontis 1.0 Type Library");
  EXPECT_EQ(helpFile.str(), L"Utility.chm");
}

// Flags of the dispatch half. The vtable half is expected to carry these plus
// TYPEFLAG_FOLEAUTOMATION.
constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;

struct TypeCase {
  const wchar_t* name;
  TYPEKIND kind;
  const wchar_t* guid;
  const wchar_t* help;
  WORD flags;
  const wchar_t* related;  // a class's default interface, an interface's base
};

// In the order of their indexes. widl numbers an interface after its bases, so each
// inheritance chain comes base first.
const TypeCase kTypes[] = {
    {L"KelTestClass", TKIND_COCLASS, L"{5672CF33-AD6E-11D4-9031-0050DA4F35E9}",
     L"KelTest Class", TYPEFLAG_FCANCREATE, L"KELTest"},
    {L"IKelTest", TKIND_DISPATCH, L"{F8CB1290-2A4C-11D4-A81C-0060085DBC85}",
     L"IKelTest Interface", kDualFlags, L"IDispatch"},
    {L"IKelTest2", TKIND_DISPATCH, L"{99601172-4DBF-4429-B188-9036A9B0DD6F}",
     L"IKelTest2 Interface", kDualFlags, L"IKelTest"},
    {L"KELTest", TKIND_DISPATCH, L"{DED084C6-7D5D-4F2A-8ACA-D7AFC2A30AFA}",
     L"KELTest Interface", kDualFlags, L"IKelTest2"},
    {L"KELlinkDlgWrapper", TKIND_COCLASS, L"{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}",
     L"KELlinkDlgWrapper Class", TYPEFLAG_FCANCREATE, L"IKELlinkDlgWrapper2"},
    {L"IKELlinkDlgWrapper", TKIND_DISPATCH, L"{1B0D0B38-F2C8-11D4-8ED5-00010219EB14}",
     L"IKELlinkDlgWrapper Interface", kDualFlags, L"IDispatch"},
    {L"IKELlinkDlgWrapper2", TKIND_DISPATCH, L"{90CEB356-CEBC-45BE-94F8-0EEEBD74E134}",
     L"IKELlinkDlgWrapper2 Interface", kDualFlags, L"IKELlinkDlgWrapper"},
    {L"LinkTypeTag", TKIND_ENUM, L"{00000000-0000-0000-0000-000000000000}", L"", 0, nullptr},
    {L"KovrinReportWrapper", TKIND_COCLASS, L"{A162FE44-41FB-11D5-8EF9-00010219EB14}",
     L"KovrinReportWrapper Class", TYPEFLAG_FCANCREATE, L"IKovrinReportWrapper"},
    {L"IKovrinReportWrapper", TKIND_DISPATCH, L"{A162FE49-41FB-11D5-8EF9-00010219EB14}",
     L"IKovrinReportWrapper Interface", kDualFlags, L"IDispatch"},
};

TEST_F(TypeLibTest, TypesInOrderWithIdsHelpAndFlags) {
  // Must stay fatal: the loop uses one index for both the library and the table, so the counts
  // have to agree first.
  ASSERT_EQ(lib_->GetTypeInfoCount(), std::size(kTypes));
  for (UINT i = 0; i < std::size(kTypes); ++i) {
    const TypeCase& c = kTypes[i];
    Bstr name, help;
    ASSERT_EQ(lib_->GetDocumentation(i, name.receive(), help.receive(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.str(), c.name) << "index " << i;
    EXPECT_EQ(help.str(), c.help) << "index " << i;

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, info.receive()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, c.kind) << "index " << i;
    EXPECT_EQ(GuidText(attr->guid), c.guid) << "index " << i;
    EXPECT_EQ(attr->wTypeFlags, c.flags) << "index " << i;
    // Copied out because attr is no longer valid after the release, and both values are needed
    // further down.
    const TYPEKIND kind = attr->typekind;
    const WORD implCount = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);

    if (kind == TKIND_COCLASS) {
      ASSERT_EQ(implCount, 1) << "index " << i;
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> iface;
      ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
      ASSERT_EQ(info->GetRefTypeInfo(ref, iface.receive()), S_OK);
      EXPECT_EQ(TypeName(iface.get()), c.related) << "index " << i;
      INT implFlags = 0;
      EXPECT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
      // Compares the whole value rather than testing one bit, so an interface also marked as
      // source or restricted would fail.
      EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT) << "index " << i;
    } else if (kind == TKIND_DISPATCH) {
      // Both halves of the dual interface share the id; the vtable half is OLE automation
      // compatible and derives from the base interface.
      ComPtr<ITypeInfo> vtable = VtablePart(info.get());
      ASSERT_TRUE(vtable) << "index " << i;
      TYPEATTR* part = nullptr;
      ASSERT_EQ(vtable->GetTypeAttr(&part), S_OK);
      EXPECT_EQ(part->typekind, TKIND_INTERFACE) << "index " << i;
      EXPECT_EQ(GuidText(part->guid), c.guid) << "index " << i;
      EXPECT_EQ(part->wTypeFlags, kDualFlags | TYPEFLAG_FOLEAUTOMATION) << "index " << i;
      EXPECT_EQ(part->cImplTypes, 1) << "index " << i;
      vtable->ReleaseTypeAttr(part);
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> base;
      ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &ref), S_OK);
      ASSERT_EQ(vtable->GetRefTypeInfo(ref, base.receive()), S_OK);
      EXPECT_EQ(TypeName(base.get()), c.related) << "index " << i;
      // The name alone does not prove which interface the base is, so for IDispatch the id is
      // compared as well.
      if (std::wstring(c.related) == L"IDispatch") {
        TYPEATTR* baseAttr = nullptr;
        ASSERT_EQ(base->GetTypeAttr(&baseAttr), S_OK);
        EXPECT_TRUE(IsEqualGUID(baseAttr->guid, IID_IDispatch)) << "index " << i;
        base->ReleaseTypeAttr(baseAttr);
      }
    }
  }
}

struct MethodCase {
  const wchar_t* iface;
  // Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so the first own method of an
  // interface derived from IDispatch has slot 7. Derived interfaces count on: IKelTest ends at 8,
  // IKelTest2 takes 9 to 13 and KELTest starts at 14.
  size_t slot;  // vtable slot, IUnknown's QueryInterface being 0
  MEMBERID dispid;
  const wchar_t* name;
  const wchar_t* params;
  bool vararg;
};

// The methods each interface adds, in vtable order.
const MethodCase kMethods[] = {
    {L"IKelTest", 7, 1, L"RunTest",
     L"[in] BSTR bstrTestPath, [in] BSTR bstrTestSet, [in,out] SAFEARRAY(VARIANT) TestParams, "
     L"[out,retval] int* pnRes",
     true},
    {L"IKelTest", 8, 2, L"CallFunc",
     L"[in] BSTR bstrModulePath, [in] BSTR bstrFuncName, [in,out] SAFEARRAY(VARIANT) FuncArgs, "
     L"[out,retval] BSTR* pbstrRetVar",
     true},
    {L"IKelTest2", 9, 3, L"RunTestEx",
     L"[in] BSTR bstrTestPath, [in] long bRunMinimized, [in] long bCloseApp, "
     L"[in,out] SAFEARRAY(VARIANT) TestParams, [out,retval] int* pnRes",
     true},
    {L"IKelTest2", 10, 4, L"CallFuncEx",
     L"[in] BSTR bstrModulePath, [in] BSTR bstrFuncName, [in] long bRunMinimized, "
     L"[in] long bCloseApp, [in,out] SAFEARRAY(VARIANT) FuncArgs, [out,retval] BSTR* pbstrRetVar",
     true},
    {L"IKelTest2", 11, 5, L"SetArcheonParams",
     L"[in] BSTR ServerName, [in] BSTR DomainName, [in] BSTR ProjectName, [in] BSTR UserName, "
     L"[in] BSTR Password",
     false},
    {L"IKelTest2", 12, 6, L"SetArcheonTestSet", L"[in] BSTR bstrTestSet", false},
    {L"IKelTest2", 13, 7, L"SetResultsFolder", L"[in] BSTR ResultsFolder", false},
    {L"KELTest", 14, 8, L"SetCommandLineParameters", L"[in] BSTR CommandLine", false},
    {L"IKELlinkDlgWrapper", 7, 1, L"GetScriptLine", L"[out] BSTR* bstrScriptLine", false},
    {L"IKELlinkDlgWrapper2", 8, 2, L"SetCallType", L"[in] LinkTypeTag LinkType", false},
    {L"IKovrinReportWrapper", 7, 1, L"OpenReport",
     L"[in] long nTestId, [in] long nRunId, [in] BSTR bstrFSTestPath, [in] BSTR bstrFSResPath, "
     L"[in] BSTR bstrCurArcheonServer, [in] BSTR bstrCurArcheonDataBase, "
     L"[in] BSTR bstrCurArcheonUser, [in] BSTR bstrCurArcheonPassword",
     false},
};

TEST_F(TypeLibTest, MethodsWithSlotsDispatchIdsParametersAndVararg) {
  std::map<std::wstring, std::vector<const MethodCase*>> byInterface;
  // The map sorts the interfaces by name, but each vector keeps the table's order, so the rows of
  // one interface must stay in vtable order. The pointers stay valid because the table is static.
  for (const MethodCase& m : kMethods) byInterface[m.iface].push_back(&m);

  for (const auto& [ifaceName, methods] : byInterface) {
    const std::string where = Narrow(ifaceName);
    ComPtr<ITypeInfo> vtable = VtablePart(Named(ifaceName.c_str()).get());
    ASSERT_TRUE(vtable) << where;
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    const WORD funcCount = attr->cFuncs;
    vtable->ReleaseTypeAttr(attr);
    // The vtable half counts only the methods the interface itself adds, so IKelTest2 has 5 and
    // not 7. The equality also keeps methods[f] within bounds.
    ASSERT_EQ(funcCount, methods.size()) << where;

    for (WORD f = 0; f < funcCount; ++f) {
      const MethodCase& m = *methods[f];
      const std::string at = where + "::" + Narrow(m.name);
      FUNCDESC* func = nullptr;
      ASSERT_EQ(vtable->GetFuncDesc(f, &func), S_OK) << at;
      EXPECT_EQ(func->memid, m.dispid) << at;
      // oVft is an offset in bytes: slot 14 is at 112 with 8-byte pointers and at 56 with 4-byte
      // ones.
      EXPECT_EQ(static_cast<size_t>(func->oVft), m.slot * sizeof(void*)) << at;
      EXPECT_EQ(func->invkind, INVOKE_FUNC) << at;
      // In the vtable half each method returns HRESULT, and the value a script receives is the
      // parameter marked retval.
      EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT) << at;
      // A count of -1 is how a type library marks vararg: the last parameter is an array that
      // collects all remaining arguments. 0 means no optional VARIANT parameters.
      EXPECT_EQ(func->cParamsOpt, m.vararg ? -1 : 0) << at;
      EXPECT_EQ(Signature(vtable.get(), *func), m.params) << at;

      Bstr name, help;
      ASSERT_EQ(vtable->GetDocumentation(func->memid, name.receive(), help.receive(), nullptr,
                                         nullptr),
                S_OK)
          << at;
      EXPECT_EQ(name.str(), m.name) << at;
      EXPECT_EQ(help.str(), std::wstring(L"method ") + m.name) << at;
      vtable->ReleaseFuncDesc(func);
    }
  }
}

// What a late-bound caller sees through each class's default interface: every method of the
// chain by name and dispatch id, the four vararg ones marked as such.
TEST_F(TypeLibTest, DefaultInterfacesResolveEveryMethodLateBound) {
  const struct {
    const wchar_t* iface;
    std::map<std::wstring, std::pair<MEMBERID, bool>> methods;  // dispid, vararg
  } cases[] = {
      {L"KELTest",
       {{L"RunTest", {1, true}},
        {L"CallFunc", {2, true}},
        {L"RunTestEx", {3, true}},
        {L"CallFuncEx", {4, true}},
        {L"SetArcheonParams", {5, false}},
        {L"SetArcheonTestSet", {6, false}},
        {L"SetResultsFolder", {7, false}},
        {L"SetCommandLineParameters", {8, false}}}},
      {L"IKELlinkDlgWrapper2", {{L"GetScriptLine", {1, false}}, {L"SetCallType", {2, false}}}},
      {L"IKovrinReportWrapper", {{L"OpenReport", {1, false}}}},
  };
  for (const auto& c : cases) {
    const std::string where = Narrow(c.iface);
    ComPtr<ITypeInfo> dispatch = Named(c.iface);
    ASSERT_TRUE(dispatch) << where;
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
    const WORD funcCount = attr->cFuncs;
    dispatch->ReleaseTypeAttr(attr);

    // The dispatch half also lists IUnknown's and IDispatch's methods (restricted ids).
    std::map<std::wstring, std::pair<MEMBERID, bool>> seen;
    for (WORD f = 0; f < funcCount; ++f) {
      FUNCDESC* func = nullptr;
      ASSERT_EQ(dispatch->GetFuncDesc(f, &func), S_OK) << where;
      // The inherited system methods have ids from 0x60000000 up, while the module's own start at
      // 1. Without this filter they would land in seen and break the comparison.
      if (func->memid < 0x60000000) {
        Bstr name;
        dispatch->GetDocumentation(func->memid, name.receive(), nullptr, nullptr, nullptr);
        seen[name.str()] = {func->memid, func->cParamsOpt == -1};
      }
      dispatch->ReleaseFuncDesc(func);
    }
    // Unlike the vtable half, the dispatch half lists inherited methods too, so KELTest shows all
    // eight of its chain. Comparing maps finds missing, extra and wrongly numbered methods at
    // once.
    EXPECT_EQ(seen, c.methods) << where;

    for (const auto& [name, expected] : c.methods) {
      // The function takes a non-const array of names but does not change the strings, so the cast
      // is only for the signature. With a single entry, just the method name is resolved and no
      // parameter names.
      LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
      MEMBERID id = 0;
      EXPECT_EQ(dispatch->GetIDsOfNames(names, 1, &id), S_OK) << where << " " << Narrow(name);
      EXPECT_EQ(id, expected.first) << where << " " << Narrow(name);
    }
  }
}

TEST_F(TypeLibTest, LinkTypeTagValues) {
  ComPtr<ITypeInfo> info = Named(L"LinkTypeTag");
  ASSERT_TRUE(info);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  const WORD varCount = attr->cVars;
  info->ReleaseTypeAttr(attr);

  const std::pair<const wchar_t*, long> expected[] = {{L"typeRunTest", 0}, {L"typeCallFunc", 1}};
  // Fatal, because the loop below indexes expected with the library's count.
  ASSERT_EQ(varCount, std::size(expected));
  for (WORD v = 0; v < varCount; ++v) {
    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
    Bstr name;
    info->GetDocumentation(var->memid, name.receive(), nullptr, nullptr, nullptr);
    EXPECT_EQ(name.str(), expected[v].first) << "value " << v;
    // Must come before the value is read: lpvarValue shares a union with another member and is
    // meaningful only for a constant.
    ASSERT_EQ(var->varkind, VAR_CONST) << "value " << v;
    Variant value;
    // Converting to VT_I4 first lets the comparison work whichever integer type the library stored
    // the constant in.
    ASSERT_EQ(VariantChangeType(value.get(), var->lpvarValue, 0, VT_I4), S_OK);
    EXPECT_EQ(V_I4(value.get()), expected[v].second) << "value " << v;
    info->ReleaseVarDesc(var);
  }
}

}  // namespace
}  // namespace pontis
