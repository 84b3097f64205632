#pragma once
// What the traced views of the runner and the host share: a reference count that keeps the
// module loaded while a view lives, and the placeholder slots, which the module never calls.

#include <windows.h>

#include <atomic>

#include "engine/contracts/runner.h"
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

// The interfaces a view of a runner answers: IUnknown, IDispatch and the generations the
// runner has (r2, r3: whether it has the second and the third), and no other.
inline bool RunnerViewAnswers(REFIID iid, bool r2, bool r3) noexcept {
  return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IRunnerAutomation) ||
         (r2 && IsEqualIID(iid, IID_IRunnerAutomation2)) || (r3 && IsEqualIID(iid, IID_IRunnerAutomation3));
}

}  // namespace pontis

// A placeholder slot of a contract interface: no caller uses it.
#define TRACED_RESERVED(nn) \
  HRESULT STDMETHODCALLTYPE Reserved##nn() override { return E_NOTIMPL; }
