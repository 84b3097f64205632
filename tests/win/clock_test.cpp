// The seam through which the module waits: the system's clock by default, a virtual clock
// while a test installs one.

#include <windows.h>

#include <gtest/gtest.h>

#include "standins/virtual_clock.h"
#include "support/clock.h"

namespace pontis {
namespace {

using standins::VirtualClock;

TEST(ClockSeam, VirtualClockReplacesTheSystemClockForItsLifetime) {
  Clock* system = &CurrentClock();
  {
    VirtualClock clock(0xFFFFFF00u);  // close to the wrap of the tick counter
    EXPECT_EQ(&CurrentClock(), &clock);
    std::uint32_t seen = 0;
    clock.OnAdvance([&](std::uint32_t now) { seen = now; });
    const std::uint32_t start = CurrentClock().TickCount();
    for (int i = 0; i < 90; ++i) CurrentClock().Sleep(1000);  // ninety seconds, at once
    EXPECT_EQ(CurrentClock().TickCount() - start, 90000u) << "unsigned arithmetic survives the wrap";
    EXPECT_EQ(seen, CurrentClock().TickCount());
    EXPECT_EQ(clock.sleeps(), 90u);
    EXPECT_EQ(clock.slept(), 90000u);
  }
  EXPECT_EQ(&CurrentClock(), system);
}

TEST(ClockSeam, WaitForInputEndsAtOnceWhenInputIsQueued) {
  MSG drain;
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  {
    VirtualClock clock;
    EXPECT_FALSE(CurrentClock().WaitForInput(500));
    EXPECT_EQ(CurrentClock().TickCount(), 500u);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    EXPECT_TRUE(CurrentClock().WaitForInput(500));
    EXPECT_EQ(CurrentClock().TickCount(), 500u);
  }
  // The system clock wakes for the queued message too, although the virtual wait has
  // already looked at the queue (input seen before still counts).
  const DWORD start = GetTickCount();
  EXPECT_TRUE(CurrentClock().WaitForInput(5000));
  EXPECT_LT(GetTickCount() - start, 1000u);
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_FALSE(CurrentClock().WaitForInput(20));
}

}  // namespace
}  // namespace pontis
