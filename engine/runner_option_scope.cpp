/*
 * Reads and keeps the runner's option on construction, then writes it back at most once for each
 * switch-off, passing each runner call through answers_.
 */
#include "engine/runner_option_scope.h"

namespace pontis {

CMismatchBreakOff::CMismatchBreakOff(IRunnerAutomation* runner, CRunnerAnswers& answers)
    : runner_(runner), answers_(answers), name_(L"mismatch_break"), saved_(L""), off_(L"off") {
  Bstr value;
  long rc = 0;
  const HRESULT hr = answers_([&] { return runner_->GetRunnerOption(name_.get(), value.receive(), 0, &rc); });
  // A failed read restores an empty value, whatever text came with it.
  if (!RunnerCallFailed(hr, rc) && value.get()) saved_ = std::move(value);
}

void CMismatchBreakOff::SwitchOff(IRunnerAutomation* through) noexcept {
  long rc = 0;
  // Set before the call, so the saved value is written back even when switching off fails. Restore
  // clears it first, which keeps the destructor from writing again.
  switchedOff_ = true;
  answers_([&] { return through->SetRunnerOption(name_.get(), off_.get(), 0, &rc); });
}

void CMismatchBreakOff::Restore() noexcept {
  if (!switchedOff_) return;
  switchedOff_ = false;
  long rc = 0;
  answers_([&] { return runner_->SetRunnerOption(name_.get(), saved_.get(), 0, &rc); });
}

}  // namespace pontis
