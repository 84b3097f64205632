#pragma once
// A traced view of the runner's automation object: every operation the module calls goes to
// the runner unchanged and writes one trace line (support/trace.h) with its arguments, its
// HRESULT, its return code, what it handed back and how long it took. It never throws: a
// line that cannot be made is dropped, and the call is made and answered as without the
// trace. Passwords stand as "***". Installed only by an object that traces.

#include "engine/contracts/runner.h"
#include "support/com/owners.h"

namespace pontis {

// Creates the runner's automation object (no outer object, every kind of server) asking for
// iid; with trace set the creation writes its line.
HRESULT CreateRunner(REFIID iid, void** object, bool trace) noexcept;

// Replaces the views of one runner object by traced views of it: *runner (generation 1) and,
// where given and set, *runner2 and *runner3. Views that are null stay null; when *runner is
// null nothing changes. Out of memory leaves the views as they were.
void TraceRunnerViews(ComPtr<IRunnerAutomation>* runner, ComPtr<IRunnerAutomation2>* runner2 = nullptr,
                      ComPtr<IRunnerAutomation3>* runner3 = nullptr) noexcept;

}  // namespace pontis
