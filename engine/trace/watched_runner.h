#pragma once
// The watched view of the runner's automation object: every operation goes to the runner
// unchanged, as a watched call (call_watch.h) whose bound ends the runner should the call not
// return, and the window the runner names (GetRunnerWindow) is noted for the watch. Every
// object that uses the runner puts it directly in front of the runner object (the traced view,
// when the object traces, comes in front of it).

#include <memory>

#include "engine/contracts/runner.h"
#include "engine/trace/call_watch.h"
#include "support/com/owners.h"

namespace pontis {

// Puts a watched view of one runner object in place of its views: *runner (generation 1) and,
// where given and set, *runner2 and *runner3. Returns the watch over its calls, bounded by
// callTimeoutSec plus graceSec; a runner in this process keeps its views and gets a watch
// without a bound. Null, with the views as they were, when *runner is null or memory runs out.
std::shared_ptr<CRunnerWatch> WatchRunnerViews(long callTimeoutSec, DWORD graceSec, bool trace,
                                               ComPtr<IRunnerAutomation>* runner,
                                               ComPtr<IRunnerAutomation2>* runner2 = nullptr,
                                               ComPtr<IRunnerAutomation3>* runner3 = nullptr) noexcept;

// The call time-out the dialogs' and the report opener's runner calls are bounded by: they read
// none and hand the runner none, so it is the default (kDefaultCallTimeoutSec).
long FixedCallTimeoutSec() noexcept;
// For the test program only, which links the module's code (the module exports nothing of it,
// and no script or page reaches it): FixedCallTimeoutSec answers seconds; 0 restores the default.
void SetFixedCallTimeoutForTests(long seconds) noexcept;

}  // namespace pontis
