#pragma once
// Taking an object from the host's rack into an owner.

#include "engine/contracts/host.h"
#include "frame/com/owners.h"

namespace pontis {

// GetRackObject into *out. The rack's out pointer is taken over only when the call
// succeeded with an object: what a failing call leaves there is never used or released.
template <class T>
HRESULT TakeRackObject(IObjectRack* rack, const wchar_t* name, REFIID iid, ComPtr<T>* out) noexcept {
  out->reset();
  if (!rack) return E_POINTER;
  void* object = nullptr;
  const HRESULT hr = rack->GetRackObject(name, iid, &object);
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  out->reset(static_cast<T*>(object));
  return S_OK;
}

}  // namespace pontis
