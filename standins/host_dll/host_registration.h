#pragma once
// Registration of PontisStandins.dll: the class "PontisStandin.Host" under the DLL's full
// path (the scripts that create it run in any folder), its type library and, through the
// type library, the interface keys of its dual interface. Unregistration removes them all.

#include <windows.h>

namespace pontis::standins {

HRESULT RegisterStandinServer() noexcept;
HRESULT UnregisterStandinServer() noexcept;

}  // namespace pontis::standins
