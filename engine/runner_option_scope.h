#pragma once
// The outcome of a runner call, and the runner option "mismatch_break" switched off for a
// run or a call and put back by construction.

#include <windows.h>

#include "engine/contracts/result_codes.h"
#include "engine/contracts/runner.h"
#include "support/com/owners.h"

namespace pontis {

// A runner call fails when its HRESULT fails or its return code is not 0.
inline bool RunnerCallFailed(HRESULT hr, long rc) noexcept { return FAILED(hr) || rc != kRunnerRcSuccess; }

// A call that fails this way means the runner is gone (its process ended, or ended while the
// call was in flight): no use asking it again.
inline bool RunnerIsGone(HRESULT hr) noexcept {
  return hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || hr == CO_E_OBJNOTCONNECTED || hr == RPC_E_SERVERFAULT;
}

// Opening the scope saves the option's value (empty when the read fails, by its HRESULT or
// its return code). SwitchOff sets it "off"; from then on it is set back to the saved value
// by Restore or at the end of the scope, whichever comes first, once. An option never
// switched off is never touched again. Holds its own reference to the runner.
class CMismatchBreakOff {
 public:
  // Throws std::bad_alloc before anything is changed.
  explicit CMismatchBreakOff(IRunnerAutomation* runner);
  ~CMismatchBreakOff() { Restore(); }
  CMismatchBreakOff(const CMismatchBreakOff&) = delete;
  CMismatchBreakOff& operator=(const CMismatchBreakOff&) = delete;

  // Sets the option "off" through the given view of the runner (its outcome is not looked at:
  // the run or call goes on either way).
  void SwitchOff(IRunnerAutomation* through) noexcept;
  void Restore() noexcept;

 private:
  ComPtr<IRunnerAutomation> runner_;
  Bstr name_;
  Bstr saved_;
  Bstr off_;
  bool switchedOff_ = false;
};

}  // namespace pontis
