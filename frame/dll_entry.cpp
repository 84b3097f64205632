// The DLL's entry points.

#include <windows.h>

#include "frame/class_table.h"
#include "frame/registration.h"
#include "support/module.h"

namespace pontis {

// The application object: sets the module up when it is loaded and takes it down, in the
// reverse order, when it is unloaded.
class CCoCallKovrinfromFennicApp {
 public:
  BOOL InitInstance() noexcept { return TRUE; }
  int ExitInstance() noexcept {
    ReleaseClassFactories();
    ReleaseModuleTypeLib();
    return 0;
  }
};

CCoCallKovrinfromFennicApp theApp;

}  // namespace pontis

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      return pontis::theApp.InitInstance();
    case DLL_PROCESS_DETACH:
      // At process exit (reserved not null) other DLLs may already be gone: leave it all.
      if (!reserved) pontis::theApp.ExitInstance();
      return TRUE;
    default:
      return TRUE;
  }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) { return pontis::GetClassObject(clsid, iid, out); }

STDAPI DllCanUnloadNow() { return pontis::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return pontis::RegisterServer(); }

STDAPI DllUnregisterServer() { return pontis::UnregisterServer(); }
