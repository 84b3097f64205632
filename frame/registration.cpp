#include "frame/registration.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "frame/class_table.h"
#include "support/clock.h"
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

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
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

// Runs a class's script for registration or removal, with RELATIVE_PATH standing for
// the module's bare file name.
HRESULT RunRegistryScript(UINT id, bool doRegister) {
  std::wstring script;
  RETURN_IF_FAILED(LoadRegistryScript(id, &script));
  const ComScope com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ComPtr<IRegistrar> registrar;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                                    registrar.receive_void()));
  const std::wstring title = GetModuleFileTitle(ModuleInstance());
  RETURN_HR_IF(E_FAIL, title.empty());
  RETURN_IF_FAILED(registrar->AddReplacement(L"RELATIVE_PATH", title.c_str()));
  return doRegister ? registrar->StringRegister(script.c_str()) : registrar->StringUnregister(script.c_str());
}

HRESULT LoadModuleTypeLibForRegistration(ComPtr<ITypeLib>* typeLib) {
  const std::wstring path = ModulePathForLoading();
  RETURN_HR_IF(E_FAIL, path.empty());
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, typeLib->receive());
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
// registration writes for the library's platform (win32 or win64).
std::wstring TypeLibPlatformKey(const TLIBATTR& attr) {
  const wchar_t* platform = attr.syskind == SYS_WIN64 ? L"win64" : L"win32";
  return L"TypeLib\\" + GuidText(attr.guid) + L"\\" + std::to_wstring(attr.wMajorVerNum) + L"." +
         std::to_wstring(attr.wMinorVerNum) + L"\\" + std::to_wstring(attr.lcid) + L"\\" + platform;
}

HRESULT ReadLibAttr(ITypeLib* typeLib, TLIBATTR* out) {
  TLIBATTR* attr = nullptr;
  RETURN_IF_FAILED(typeLib->GetLibAttr(&attr));
  *out = *attr;
  typeLib->ReleaseTLibAttr(attr);
  return S_OK;
}

// Takes a class's entries out: the script's removal, then the two ProgID keys of the class
// table and CLSID\<class id>, each as a whole tree, since the registrar leaves a key
// standing that holds subkeys the script does not name. The names come from the table,
// never from the registry, so that no other key can be named for deletion. The outcome is
// not reported.
void RemoveClassEntries(const ClassEntry& entry) {
  RunRegistryScript(entry.registryScript, false);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.progId);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.versionIndependentProgId);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(*entry.clsid)).c_str());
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
    HRESULT hr = S_OK;
    if (doRegister) {
      hr = RunRegistryScript(entry.registryScript, true);
      RETURN_IF_FAILED(hr);
    }
    const std::wstring keyName = L"CLSID\\" + GuidText(*entry.clsid) + L"\\InprocServer32";
    RegKey key;
    RETURN_HR_IF(E_FAIL,
                 RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_ALL_ACCESS, key.receive()) != ERROR_SUCCESS);
    const DWORD count = AdjustRefCount(key.get(), doRegister);
    key.reset();
    if (!doRegister && count == 0) RemoveClassEntries(entry);
    return hr;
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
    ComPtr<ITypeLib> typeLib;
    RETURN_IF_FAILED(LoadModuleTypeLibForRegistration(&typeLib));
    TLIBATTR attr{};
    RETURN_IF_FAILED(ReadLibAttr(typeLib.get(), &attr));

    for (const ClassEntry* entry = ClassTableBegin(); entry != ClassTableEnd(); ++entry) {
      RETURN_IF_FAILED(UpdateClassRegistration(*entry, true));
    }
    RETURN_IF_FAILED(RegisterTypeLibUnder(typeLib.get(), fullPath, ModuleFolder()));
    // From here on the library is registered under the bare name, like the classes.
    if (FAILED(RegisterTypeLibUnder(typeLib.get(), title, std::wstring()))) {
      CurrentClock().Sleep(kTypeLibRetryPauseMs);
      RegisterTypeLibUnder(typeLib.get(), title, std::wstring());
    }
    RegKey key;
    RETURN_HR_IF(E_FAIL, RegOpenKeyExW(HKEY_CLASSES_ROOT, TypeLibPlatformKey(attr).c_str(), 0, KEY_ALL_ACCESS,
                                       key.receive()) != ERROR_SUCCESS);
    AdjustRefCount(key.get(), true);
    return S_OK;
  });
}

HRESULT UnregisterServer() noexcept {
  return ComBoundary([&]() -> HRESULT {
    ComPtr<ITypeLib> typeLib;
    RETURN_IF_FAILED(LoadModuleTypeLibForRegistration(&typeLib));
    TLIBATTR attr{};
    RETURN_IF_FAILED(ReadLibAttr(typeLib.get(), &attr));
    RegKey key;
    RETURN_HR_IF(E_FAIL, RegOpenKeyExW(HKEY_CLASSES_ROOT, TypeLibPlatformKey(attr).c_str(), 0, KEY_ALL_ACCESS,
                                       key.receive()) != ERROR_SUCCESS);
    const DWORD count = AdjustRefCount(key.get(), false);
    key.reset();

    for (const ClassEntry* entry = ClassTableBegin(); entry != ClassTableEnd(); ++entry) {
      if (FAILED(UpdateClassRegistration(*entry, false))) break;
    }

    if (count > 0) {
      RETURN_IF_FAILED(RegisterTypeLibUnder(typeLib.get(), GetModuleFileTitle(ModuleInstance()), std::wstring()));
      return S_FALSE;
    }
    // The standard removal loads the library again through its registered path; under the
    // bare name that load depends on the search path of whoever unregisters, and fails
    // from another folder. Registering the full path first makes the removal reliable.
    RETURN_IF_FAILED(RegisterTypeLibUnder(typeLib.get(), ModulePathForLoading(), ModuleFolder()));
    RETURN_IF_FAILED(UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind));
    return S_OK;
  });
}

}  // namespace pontis
