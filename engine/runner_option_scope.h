#pragma once
// The outcome of a runner call, what the runner's answers during one run or call said, and
// the runner option "mismatch_break" switched off for a run or a call and put back by
// construction.

#include <windows.h>

#include "engine/contracts/result_codes.h"
#include "engine/contracts/runner.h"
#include "support/com/owners.h"

namespace pontis {

// A runner call fails when its HRESULT fails or its return code is not 0.
inline bool RunnerCallFailed(HRESULT hr, long rc) noexcept { return FAILED(hr) || rc != kRunnerRcSuccess; }

// What the runner's own answers said since Clear: every runner call's HRESULT passes through
// Note, the one place that decides whether the runner is gone. Its latest answer decides: a
// call answered after one that said "gone" shows the runner is there. Nothing else (a host
// call's failure, the outcome of a whole run) says so.
class CRunnerAnswers {
 public:
  // Makes one runner call (call returns its HRESULT) and notes the answer.
  template <class Call>
  HRESULT operator()(Call&& call) {
    return Note(call());
  }
  HRESULT Note(HRESULT hr) noexcept {
    if (RunnerIsGone(hr)) {
      latestGone_ = hr;
    } else {
      latestGone_ = S_OK;
      answered_ = true;
    }
    return hr;
  }
  // A call answered in a way that does not say the runner is gone.
  bool answered() const noexcept { return answered_; }
  // The latest call's answer said the runner is gone: a wait for it ends there.
  bool lastSaidGone() const noexcept { return FAILED(latestGone_); }
  // The latest call's answer when it said the runner is gone, else S_OK.
  HRESULT gone() const noexcept { return latestGone_; }
  void Clear() noexcept {
    answered_ = false;
    latestGone_ = S_OK;
  }
  // The runner that said it is gone was replaced: the new one has said nothing yet. What the
  // operation's calls answered before still counts for answered().
  void NewRunner() noexcept { latestGone_ = S_OK; }

 private:
  bool answered_ = false;
  HRESULT latestGone_ = S_OK;
};

// Opening the scope saves the option's value (empty when the read fails, by its HRESULT or
// its return code). SwitchOff sets it "off"; from then on it is set back to the saved value
// by Restore or at the end of the scope, whichever comes first, once. An option never
// switched off is never touched again. Holds its own reference to the runner; its calls are
// noted in answers, which must outlive the scope.
class CMismatchBreakOff {
 public:
  // Throws std::bad_alloc before anything is changed.
  CMismatchBreakOff(IRunnerAutomation* runner, CRunnerAnswers& answers);
  ~CMismatchBreakOff() { Restore(); }
  CMismatchBreakOff(const CMismatchBreakOff&) = delete;
  CMismatchBreakOff& operator=(const CMismatchBreakOff&) = delete;

  // Sets the option "off" through the given view of the runner (its outcome is not looked at:
  // the run or call goes on either way).
  void SwitchOff(IRunnerAutomation* through) noexcept;
  void Restore() noexcept;

 private:
  ComPtr<IRunnerAutomation> runner_;
  CRunnerAnswers& answers_;
  Bstr name_;
  Bstr saved_;
  Bstr off_;
  bool switchedOff_ = false;
};

}  // namespace pontis
