#pragma once
// Taking objects from the host's rack. A host call that fails may still leave a value in
// its out parameter; such a value is not the caller's (it may be stale or already freed),
// so it is neither used nor released: an out pointer counts only after the call succeeded.

#include "engine/contracts/host.h"
#include "support/com/owners.h"

namespace pontis {

// The rack's IObjectRack view; E_NOINTERFACE when it yields none.
inline HRESULT QueryObjectRack(IUnknown* rack, ComPtr<IObjectRack>* out) {
  out->reset();
  if (!rack) return E_POINTER;
  void* raw = nullptr;
  const HRESULT hr = rack->QueryInterface(IID_IObjectRack, &raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_NOINTERFACE;
  out->attach(static_cast<IObjectRack*>(raw));
  return S_OK;
}

// GetRackObject into an owner; a success without an object counts as a failure (E_FAIL).
template <class T>
HRESULT GetRackObject(IObjectRack* rack, const wchar_t* name, REFIID iid, ComPtr<T>* out) {
  out->reset();
  void* raw = nullptr;
  const HRESULT hr = rack->GetRackObject(name, iid, &raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_FAIL;
  out->attach(static_cast<T*>(raw));
  return S_OK;
}

}  // namespace pontis
