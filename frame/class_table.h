#pragma once
// The classes the module serves, in the order in which registration visits them.

#include <unknwn.h>
#include <windows.h>

#include <cstddef>

namespace pontis {

struct ClassEntry {
  const CLSID* clsid;
  // The two keys the class's registry script writes under HKEY_CLASSES_ROOT; removal
  // deletes these names and no other, whatever the registry holds.
  const wchar_t* progId;
  const wchar_t* versionIndependentProgId;
  UINT registryScript;  // resource of type "REGISTRY"
  HRESULT (*createFactory)(IClassFactory** factory);
  IClassFactory* factory;  // created on the first request and kept until unload
};

ClassEntry* ClassTableBegin() noexcept;
ClassEntry* ClassTableEnd() noexcept;

// DllGetClassObject: the class's factory, created once under the class-table lock.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;

// Releases every kept factory and empties the table (module unload).
void ReleaseClassFactories() noexcept;

}  // namespace pontis
