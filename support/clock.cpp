#include "support/clock.h"

#include <windows.h>

#include <atomic>

namespace pontis {
namespace {

// Keyboard, mouse move and buttons, posted messages, timer, paint, sent messages, hot keys.
constexpr DWORD kInputWakeMask = 0xFF;

class SystemClock final : public Clock {
 public:
  std::uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  bool WaitForInput(std::uint32_t milliseconds) override {
    // MWMO_INPUTAVAILABLE: input that is already queued, but was seen before, also ends the
    // wait; otherwise a second message that arrived with the first would sit until time-out.
    return MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, kInputWakeMask, MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0;
  }
};

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& CurrentClock() noexcept {
  Clock* installed = g_clock.load();
  return installed ? *installed : g_systemClock;
}

Clock* InstallClock(Clock* clock) noexcept {
  Clock* previous = g_clock.exchange(clock);
  return previous ? previous : &g_systemClock;
}

std::uint64_t RealTimeMilliseconds() noexcept { return GetTickCount64(); }

}  // namespace pontis
