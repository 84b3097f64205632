#include "frame/registration.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "frame/class_table.h"
#include "support/clock.h"
#include "support/com/guid_text.h"
#include "support/com/hresult.h"
#include "support/com/owners.h"
#include "support/module.h"
#include "support/registry_key.h"
#include "support/unique_handle.h"

namespace pontis {

// The system's registry script component (documented interface of the platform's
// registrar, present on Windows and in Wine). The interface must not have internal
// linkage: its implementation lives outside the module, and an optimizer may treat a call
// on a class that nothing in this file could implement as unreachable.
const CLSID CLSID_Registrar = {0x44EC053A, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};
const IID IID_IRegistrar = {0x44EC053B, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};

struct IRegistrar : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR fileName) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR fileName) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR resFileName, UINT id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR resFileName, UINT id, LPCOLESTR type) = 0;
};

namespace {

// A second registration under the bare name that fails is tried once more after this pause.
constexpr DWORD kTypeLibRetryPauseMs = 172;
// A count no registration can have reached: raising it would wrap to 0 and leave the
// registration uncounted, so it reads as no count.
constexpr DWORD kInsaneRefCount = 0xFFFFFFFF;

// COM for the registrar, when the caller has not set it up (regsvr32 normally has): holds
// the outcome of CoInitializeEx and undoes a successful one.
struct ComInitTraits {
  using Type = HRESULT;
  static Type Empty() noexcept { return E_FAIL; }
  static bool IsValid(Type hr) noexcept { return SUCCEEDED(hr); }
  static void Free(Type) noexcept { CoUninitialize(); }
};
using ComScope = UniqueHandle<ComInitTraits>;

std::wstring ClassKey(const ClassEntry& entry) { return L"CLSID\\" + GuidText(*entry.clsid); }
std::wstring ClassCountKey(const ClassEntry& entry) { return ClassKey(entry) + L"\\InprocServer32"; }

// On 64-bit Windows the 32-bit and the 64-bit module each have a registry view of their own
// for the class keys, while the ProgID keys and the type library's key are one for both.
// This is the other architecture's view, as a flag for RegOpenKeyEx; 0 on 32-bit Windows,
// where there is none.
REGSAM OtherArchitectureView() noexcept {
#ifdef _WIN64
  return KEY_WOW64_32KEY;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
#endif
}

bool KeyExists(const std::wstring& name, REGSAM view) noexcept {
  RegKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ | view, key.receive()) == ERROR_SUCCESS;
}

// The other architecture's module still serves the class: the keys both views share must stay.
bool OtherArchitectureHasClass(const ClassEntry& entry) {
  const REGSAM view = OtherArchitectureView();
  return view != 0 && KeyExists(ClassCountKey(entry), view);
}

// The key that holds a registration count, opened for counting; E_FAIL when it is missing.
HRESULT OpenCountKey(const std::wstring& name, RegKey* key) {
  RETURN_HR_IF(E_FAIL,
               RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_ALL_ACCESS, key->receive()) != ERROR_SUCCESS);
  return S_OK;
}

// The registrar reads a quoted text up to the next single quote, and a doubled quote as one
// quote character. A file name may hold one ("Pon'tis.dll"), which unescaped would end the
// value early and turn the rest of the name into script.
std::wstring QuotedForRegistrar(const std::wstring& text) {
  std::wstring quoted;
  quoted.reserve(text.size());
  for (wchar_t c : text) {
    quoted += c;
    if (c == L'\'') quoted += c;
  }
  return quoted;
}

// The text of a "REGISTRY" resource of the module.
HRESULT LoadRegistryScript(UINT id, std::wstring* script) {
  HMODULE module = ModuleInstance();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), !found);
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), !data);
  const int length = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
  script->assign(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), &(*script)[0], length);
  return S_OK;
}

// Runs a class's script for registration, with RELATIVE_PATH standing for the module's
// bare file name.
HRESULT RunRegistrationScript(UINT id) {
  std::wstring script;
  RETURN_IF_FAILED(LoadRegistryScript(id, &script));
  const ComScope com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ComPtr<IRegistrar> registrar;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                                    registrar.receive_void()));
  const std::wstring title = GetModuleFileTitle(ModuleInstance());
  RETURN_HR_IF(E_FAIL, title.empty());
  RETURN_IF_FAILED(registrar->AddReplacement(L"RELATIVE_PATH", QuotedForRegistrar(title).c_str()));
  return registrar->StringRegister(script.c_str());
}

// The module's type library (kept by the module, see GetModuleTypeLib) with the attributes
// registration works from.
struct LibraryToRegister {
  ComPtr<ITypeLib> typeLib;
  TLIBATTR attr{};
};

HRESULT LoadLibraryToRegister(LibraryToRegister* library) {
  RETURN_IF_FAILED(GetModuleTypeLib(library->typeLib.receive()));
  TLIBATTR* attr = nullptr;
  RETURN_IF_FAILED(library->typeLib->GetLibAttr(&attr));
  library->attr = *attr;
  library->typeLib->ReleaseTLibAttr(attr);
  return S_OK;
}

// The folder of the module's full path, the help folder of the standard registration.
std::wstring ModuleFolder() {
  std::wstring path = ModulePathForLoading();
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

HRESULT RegisterTypeLibUnder(ITypeLib* typeLib, const std::wstring& path, const std::wstring& helpFolder) {
  return RegisterTypeLib(typeLib, const_cast<LPOLESTR>(path.c_str()),
                         helpFolder.empty() ? const_cast<LPOLESTR>(L"") : const_cast<LPOLESTR>(helpFolder.c_str()));
}

// The key "TypeLib\<libid>\<major>.<minor>\<lcid>\<platform>" that the standard
// registration writes for a platform (win32 or win64), the library's own by default.
std::wstring TypeLibPlatformKey(const TLIBATTR& attr, SYSKIND platform) {
  return L"TypeLib\\" + GuidText(attr.guid) + L"\\" + std::to_wstring(attr.wMajorVerNum) + L"." +
         std::to_wstring(attr.wMinorVerNum) + L"\\" + std::to_wstring(attr.lcid) + L"\\" +
         (platform == SYS_WIN64 ? L"win64" : L"win32");
}
std::wstring TypeLibPlatformKey(const TLIBATTR& attr) { return TypeLibPlatformKey(attr, attr.syskind); }

// The other architecture's build registers the same library for the other platform.
SYSKIND OtherPlatform(const TLIBATTR& attr) noexcept { return attr.syskind == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64; }

// Takes a class's entries out of this view: CLSID\<class id> as a whole tree, and the two
// ProgID keys unless the other architecture's module still serves the class, since both
// views share them. The names come from the class table, never from the registry, so that
// no other key can be named for deletion. The outcome is not reported.
void RemoveClassEntries(const ClassEntry& entry) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(entry).c_str());
  if (OtherArchitectureHasClass(entry)) return;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.progId);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.versionIndependentProgId);
}

// Takes the type library's registration out. While the other platform's registration is
// there, only this platform's key goes: the rest (the version key with its help folder, the
// interface keys, which the system writes into both views) serves the other one too.
HRESULT RemoveTypeLibRegistration(const LibraryToRegister& library) {
  const TLIBATTR& attr = library.attr;
  if (KeyExists(TypeLibPlatformKey(attr, OtherPlatform(attr)), 0)) {
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CLASSES_ROOT, TypeLibPlatformKey(attr).c_str());
    return deleted == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(deleted);
  }
  // The standard removal loads the library again through its registered path; under the
  // bare name that load depends on the search path of whoever unregisters, and fails
  // from another folder. Registering the full path first makes the removal reliable.
  RETURN_IF_FAILED(RegisterTypeLibUnder(library.typeLib.get(), ModulePathForLoading(), ModuleFolder()));
  return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
}

}  // namespace

std::wstring GetModuleFileTitle(HINSTANCE module) {
  std::wstring full = ModuleFileName(module);
  const size_t slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

DWORD AdjustRefCount(HKEY key, bool raise) noexcept {
  DWORD count = 0;
  DWORD type = 0;
  DWORD size = sizeof(count);
  if (RegQueryValueExW(key, L"RefCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(count) || count == kInsaneRefCount) {
    count = 0;
  }
  if (raise) {
    ++count;
  } else if (count == 0) {
    return 0;
  } else {
    --count;
  }
  if (count == 0) {
    RegDeleteValueW(key, L"RefCount");
  } else {
    RegSetValueExW(key, L"RefCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
  }
  return count;
}

HRESULT UpdateClassRegistration(const ClassEntry& entry, bool doRegister) noexcept {
  return ComBoundary([&]() -> HRESULT {
    if (doRegister) RETURN_IF_FAILED(RunRegistrationScript(entry.registryScript));
    RegKey key;
    RETURN_IF_FAILED(OpenCountKey(ClassCountKey(entry), &key));
    const DWORD count = AdjustRefCount(key.get(), doRegister);
    key.reset();
    if (!doRegister && count == 0) RemoveClassEntries(entry);
    return S_OK;
  });
}

HRESULT RegisterServer() noexcept {
  return ComBoundary([&]() -> HRESULT {
    // Everything registration needs to read is read before anything is written: a module
    // whose path cannot be read whole (a folder too long for the system's answer) or whose
    // type library cannot be loaded from that path registers nothing and counts nothing.
    // The full path as the type library loader can take it (see ModulePathForLoading).
    const std::wstring fullPath = ModulePathForLoading();
    const std::wstring title = GetModuleFileTitle(ModuleInstance());
    RETURN_HR_IF(E_FAIL, fullPath.empty() || title.empty());
    LibraryToRegister library;
    RETURN_IF_FAILED(LoadLibraryToRegister(&library));

    for (const ClassEntry* entry = ClassTableBegin(); entry != ClassTableEnd(); ++entry) {
      RETURN_IF_FAILED(UpdateClassRegistration(*entry, true));
    }
    RETURN_IF_FAILED(RegisterTypeLibUnder(library.typeLib.get(), fullPath, ModuleFolder()));
    // From here on the library is registered under the bare name, like the classes.
    if (FAILED(RegisterTypeLibUnder(library.typeLib.get(), title, std::wstring()))) {
      CurrentClock().Sleep(kTypeLibRetryPauseMs);
      RegisterTypeLibUnder(library.typeLib.get(), title, std::wstring());
    }
    RegKey key;
    RETURN_IF_FAILED(OpenCountKey(TypeLibPlatformKey(library.attr), &key));
    AdjustRefCount(key.get(), true);
    return S_OK;
  });
}

HRESULT UnregisterServer() noexcept {
  return ComBoundary([&]() -> HRESULT {
    LibraryToRegister library;
    RETURN_IF_FAILED(LoadLibraryToRegister(&library));
    RegKey key;
    RETURN_IF_FAILED(OpenCountKey(TypeLibPlatformKey(library.attr), &key));
    const DWORD count = AdjustRefCount(key.get(), false);
    key.reset();

    for (const ClassEntry* entry = ClassTableBegin(); entry != ClassTableEnd(); ++entry) {
      if (FAILED(UpdateClassRegistration(*entry, false))) break;
    }

    if (count > 0) {
      RETURN_IF_FAILED(
          RegisterTypeLibUnder(library.typeLib.get(), GetModuleFileTitle(ModuleInstance()), std::wstring()));
      return S_FALSE;
    }
    RETURN_IF_FAILED(RemoveTypeLibRegistration(library));
    return S_OK;
  });
}

}  // namespace pontis
