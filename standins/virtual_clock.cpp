/*
 * Sleeps and unanswered waits move a simulated time forward through Advance, which then runs the
 * hook.
 */
#include "standins/virtual_clock.h"

#include <windows.h>

namespace pontis::standins {

VirtualClock::VirtualClock(std::uint32_t start) : now_(start), previous_(InstallClock(this)) {}

// Clocks that overlap must be destroyed in reverse order of creation.
VirtualClock::~VirtualClock() { InstallClock(previous_); }

void VirtualClock::Advance(std::uint32_t milliseconds) {
  now_ += milliseconds;  // wraps like the system tick count
  if (hook_) hook_(now_);
}

void VirtualClock::Sleep(std::uint32_t milliseconds) {
  ++sleeps_;
  slept_ += milliseconds;
  Advance(milliseconds);
}

bool VirtualClock::WaitForInput(std::uint32_t milliseconds) {
  ++waits_;
  // The high word includes input seen before; the low word would miss it.
  if (HIWORD(GetQueueStatus(0xFF)) != 0) return true;
  Advance(milliseconds);
  return false;
}

}  // namespace pontis::standins
