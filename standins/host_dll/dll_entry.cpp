// Entry points of PontisStandins.dll, which serves the one class PontisStandin.Host.

#include <windows.h>

#include "PontisStandins_h.h"
#include "standins/host_dll/CPontisStandinHost.h"
#include "standins/host_dll/host_registration.h"
#include "standins/standin_object.h"
#include "support/com/hresult.h"
#include "support/com/object.h"
#include "support/module.h"

namespace {

// Created on the first request and kept until unload.
IClassFactory* g_factory = nullptr;
SRWLOCK g_factoryLock = SRWLOCK_INIT;

void ReleaseFactory() noexcept {
  AcquireSRWLockExclusive(&g_factoryLock);
  if (g_factory) g_factory->Release();
  g_factory = nullptr;
  ReleaseSRWLockExclusive(&g_factoryLock);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // At process exit (reserved not null) other DLLs may already be gone: leave it all.
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    ReleaseFactory();
    pontis::ReleaseModuleTypeLib();
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, !IsEqualCLSID(clsid, CLSID_PontisStandinHost));
  AcquireSRWLockExclusive(&g_factoryLock);
  HRESULT hr = S_OK;
  if (!g_factory) hr = pontis::ClassFactory<pontis::standins::CPontisStandinHost>::Create(&g_factory);
  if (SUCCEEDED(hr)) hr = g_factory->QueryInterface(iid, out);
  ReleaseSRWLockExclusive(&g_factoryLock);
  return hr;
}

// The host's objects are not COM objects of this layer: an engine may still hold them after
// the last PontisStandin.Host is gone, so they keep the DLL loaded too.
STDAPI DllCanUnloadNow() {
  const bool idle = pontis::ModuleLockCount() == 0 && pontis::standins::StandinObject::LiveObjects() == 0;
  return idle ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() { return pontis::standins::RegisterStandinServer(); }

STDAPI DllUnregisterServer() { return pontis::standins::UnregisterStandinServer(); }
