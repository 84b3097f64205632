#pragma once
// The one seam through which the module waits and reads the time. The module's waits
// (polls of one second, pauses of 500 ms, a five-second pause, loops of up to 90 s) go
// through it, so that tests can run them on a virtual clock.

#include <cstdint>

namespace pontis {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping like the system tick count.
  virtual std::uint32_t TickCount() = 0;
  // A plain sleep: no window messages are handled meanwhile.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Waits at most `milliseconds` for input to arrive in the calling thread's queue (keyboard,
  // mouse, posted and sent messages, timers, paint, hot keys). True when input is there,
  // false when the time ran out or the wait failed.
  virtual bool WaitForInput(std::uint32_t milliseconds) = 0;
};

// The clock in force: the system's, unless a test installed another.
Clock& CurrentClock() noexcept;

// Installs clock (null restores the system's) and returns the one it replaces.
Clock* InstallClock(Clock* clock) noexcept;

// Milliseconds of real time since an arbitrary start, never wrapping, whatever clock is
// installed: for a watch on another thread that bounds a call which does not return, in real
// time, while a test's virtual clock runs the module's own waits.
std::uint64_t RealTimeMilliseconds() noexcept;

}  // namespace pontis
