/*
 * Writes and removes the registry entries through which COM finds a local server executable and
 * marshals its interfaces. Registration loads the type library out of the executable, registers
 * it, then writes class, ProgID and interface keys one value at a time; the first failure ends it
 * and what was written before stays. Removal deletes the same keys and ignores the outcome of each
 * deletion, so it also fits a partly finished registration.
 */
#include "standins/runner_server/server_registration.h"

#include <oleauto.h>

#include "engine/contracts/runner.h"
#include "standins/call_log.h"
#include "standins/runner_server/runner_control.h"
#include "support/com/hresult.h"
#include "support/com/owners.h"

namespace pontis::standins {

namespace {

constexpr wchar_t kTypeLibMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";

struct InterfaceEntry {
  const IID* iid;
  const wchar_t* name;
};
// Registration and removal both walk this table, so an interface added here is written and deleted
// with no other change.
constexpr InterfaceEntry kInterfaces[] = {
    {&IID_IRunnerAutomation, L"IRunnerAutomation"},
    {&IID_IRunnerAutomation2, L"IRunnerAutomation2"},
    {&IID_IRunnerAutomation3, L"IRunnerAutomation3"},
    {&IID_IStandinRunnerControl, L"IStandinRunnerControl"},
};

// A null valueName sets the key's default value. Missing parent keys are created on the way, and
// an existing value is overwritten.
HRESULT SetString(const std::wstring& key, const wchar_t* valueName, const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                                   nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // The size is in bytes and counts the closing null: a three-character text takes (3 + 1) * 2 =
  // 8.
  status = RegSetValueExW(handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return HRESULT_FROM_WIN32(status);
}

// The key with everything under it; a missing key is no failure.
void DeleteTree(const std::wstring& key) { RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()); }

SYSKIND OwnSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace

HRESULT RegisterRunnerServer(const std::wstring& exePath) noexcept {
  return ComBoundary([&]() -> HRESULT {
    ComPtr<ITypeLib> library;
    RETURN_IF_FAILED(LoadTypeLibEx(exePath.c_str(), REGKIND_NONE, library.receive()));
    // RegisterTypeLib takes a non-const path, hence the writable copy.
    std::wstring path = exePath;
    RETURN_IF_FAILED(RegisterTypeLib(library.get(), &path[0], nullptr));

    // The quotes keep a path with spaces together when COM starts the server by this command line.
    const std::wstring server = L"\"" + exePath + L"\"";
    const std::wstring runner = L"CLSID\\" + GuidText(CLSID_RunnerAutomation);
    const std::wstring control = L"CLSID\\" + GuidText(CLSID_StandinRunnerControl);
    RETURN_IF_FAILED(SetString(runner, nullptr, L"Pontis stand-in runner"));
    RETURN_IF_FAILED(SetString(runner + L"\\LocalServer32", nullptr, server));
    RETURN_IF_FAILED(SetString(control, nullptr, L"Pontis stand-in runner control"));
    RETURN_IF_FAILED(SetString(control + L"\\LocalServer32", nullptr, server));
    RETURN_IF_FAILED(SetString(control + L"\\ProgID", nullptr, kStandinRunnerProgId));
    RETURN_IF_FAILED(SetString(kStandinRunnerProgId, nullptr, L"Pontis stand-in runner control"));
    RETURN_IF_FAILED(SetString(std::wstring(kStandinRunnerProgId) + L"\\CLSID", nullptr,
                               GuidText(CLSID_StandinRunnerControl)));
    // Runs after RegisterTypeLib, so these values stand where both write the same key.
    for (const InterfaceEntry& entry : kInterfaces) {
      const std::wstring key = L"Interface\\" + GuidText(*entry.iid);
      RETURN_IF_FAILED(SetString(key, nullptr, entry.name));
      RETURN_IF_FAILED(SetString(key + L"\\ProxyStubClsid32", nullptr, kTypeLibMarshaler));
      RETURN_IF_FAILED(SetString(key + L"\\TypeLib", nullptr, GuidText(LIBID_PontisStandinRunnerLib)));
      RETURN_IF_FAILED(SetString(key + L"\\TypeLib", L"Version", L"1.0"));
    }
    return S_OK;
  });
}

HRESULT UnregisterRunnerServer() noexcept {
  return ComBoundary([&]() -> HRESULT {
    // Also removes the Interface keys of the library's interfaces; a library that is not
    // registered is no failure.
    UnRegisterTypeLib(LIBID_PontisStandinRunnerLib, 1, 0, 0, OwnSysKind());
    DeleteTree(L"CLSID\\" + GuidText(CLSID_RunnerAutomation));
    DeleteTree(L"CLSID\\" + GuidText(CLSID_StandinRunnerControl));
    DeleteTree(kStandinRunnerProgId);
    // Covers the interface keys that are still there when the library itself was not registered.
    for (const InterfaceEntry& entry : kInterfaces) DeleteTree(L"Interface\\" + GuidText(*entry.iid));
    return S_OK;
  });
}

}  // namespace pontis::standins
