#pragma once
// The runner application's main window as every side looks for it.

#include <windows.h>

#include "engine/contracts/result_codes.h"

namespace pontis {

// Whether the runner's main window exists: it does while the runner is up or coming up, so a
// runner must not be launched a second time then.
inline bool RunnerWindowExists() noexcept { return FindWindowW(kRunnerWindowClass, kRunnerWindowTitle) != nullptr; }

}  // namespace pontis
