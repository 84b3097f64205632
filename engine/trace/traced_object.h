#pragma once
// What the traced views of the runner and the host share: a reference count that keeps the
// module loaded while a view lives, and the placeholder slots, which the module never calls.

#include <windows.h>

#include <atomic>

#include "support/module.h"

namespace pontis {

class TracedRefCount {
 public:
  TracedRefCount() noexcept { LockModule(); }
  ~TracedRefCount() { UnlockModule(); }
  TracedRefCount(const TracedRefCount&) = delete;
  TracedRefCount& operator=(const TracedRefCount&) = delete;

  ULONG AddRef() noexcept { return static_cast<ULONG>(++refs_); }
  // Destroys owner when the last reference goes.
  template <class Owner>
  ULONG Release(Owner* owner) noexcept {
    const long left = --refs_;
    if (left == 0) delete owner;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> refs_{0};
};

}  // namespace pontis

// A placeholder slot of a contract interface: no caller uses it.
#define TRACED_RESERVED(nn) \
  HRESULT STDMETHODCALLTYPE Reserved##nn() override { return E_NOTIMPL; }
