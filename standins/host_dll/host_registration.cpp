/*
 * Writes and removes the entries under HKEY_CLASSES_ROOT through which COM finds this DLL's class.
 * Small helpers turn registry results into HRESULTs, and both public functions stop at the first
 * failure. Registration handles the type library first, then the class key, then the ProgID;
 * removal begins with the ProgID and ends with the type library.
 */
#include "standins/host_dll/host_registration.h"

#include <oleauto.h>

#include <string>

#include "PontisStandins_h.h"
#include "standins/call_log.h"
#include "support/com/hresult.h"
#include "support/com/owners.h"
#include "support/module.h"

namespace pontis::standins {
namespace {

constexpr const wchar_t* kProgId = L"PontisStandin.Host";
constexpr const wchar_t* kClassName = L"Pontis stand-in host";

// Creates the key if it is missing and overwrites an existing value, so registering again is
// harmless. A null name sets the key's default value. The size is in bytes and includes the
// terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
HRESULT SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteTree(const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  // A key that is already gone counts as deleted, so unregistering works after a partial
  // registration or a second time.
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

bool KeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_PontisStandinHost); }

}  // namespace

HRESULT RegisterStandinServer() noexcept {
  return ComBoundary([]() -> HRESULT {
    const std::wstring path = ModuleFullPath();
    RETURN_HR_IF(E_FAIL, path.empty());
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    ComPtr<ITypeLib> typeLib;
    // REGKIND_NONE only loads the library; the explicit call below registers it, with the DLL's
    // folder as its help directory.
    RETURN_IF_FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, typeLib.receive()));
    RETURN_IF_FAILED(RegisterTypeLib(typeLib.get(), const_cast<LPOLESTR>(path.c_str()),
                                     const_cast<LPOLESTR>(folder.c_str())));
    const std::wstring key = ClassKey();
    RETURN_IF_FAILED(SetText(key, nullptr, kClassName));
    RETURN_IF_FAILED(SetText(key + L"\\InprocServer32", nullptr, path));
    RETURN_IF_FAILED(SetText(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"));
    RETURN_IF_FAILED(SetText(key + L"\\ProgID", nullptr, kProgId));
    RETURN_IF_FAILED(SetText(key + L"\\TypeLib", nullptr, GuidText(LIBID_PontisStandinsLib)));
    RETURN_IF_FAILED(SetText(kProgId, nullptr, kClassName));
    return SetText(std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_PontisStandinHost));
  });
}

HRESULT UnregisterStandinServer() noexcept {
  return ComBoundary([]() -> HRESULT {
    RETURN_IF_FAILED(DeleteTree(kProgId));
    RETURN_IF_FAILED(DeleteTree(ClassKey()));
    // The library's removal also takes the interface keys it wrote. The TypeLib key is
    // shared by both registry views: only this architecture's platform entry counts.
    const bool wide = sizeof(void*) == 8;
    const std::wstring entry =
        L"TypeLib\\" + GuidText(LIBID_PontisStandinsLib) + (wide ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32");
    // With no entry for this architecture there is nothing left to remove, which is success.
    if (!KeyExists(entry)) return S_OK;
    return UnRegisterTypeLib(LIBID_PontisStandinsLib, 1, 0, LOCALE_NEUTRAL, wide ? SYS_WIN64 : SYS_WIN32);
  });
}

}  // namespace pontis::standins
