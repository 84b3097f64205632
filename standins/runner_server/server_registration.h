#pragma once
// The registry entries of the local server, in the calling process's registry view
// (HKEY_CLASSES_ROOT):
//   CLSID\{runner class}\LocalServer32 and CLSID\{control class}\LocalServer32 = "exe path";
//   CLSID\{control class}\ProgID and PontisStandin.Runner\CLSID;
//   Interface\{iid}\ProxyStubClsid32 = the type-library marshaler, and \TypeLib, for the
//   three runner interfaces and the control interface;
//   the type library (RegisterTypeLib of the executable).
// Nothing else is touched: unregistration removes exactly these.

#include <windows.h>

#include <string>

namespace pontis::standins {

HRESULT RegisterRunnerServer(const std::wstring& exePath) noexcept;
HRESULT UnregisterRunnerServer() noexcept;

}  // namespace pontis::standins
