/*
 * Two timed waits on one plan: every pass works out the time left from the starting tick, sleeps
 * at most that long and handles what woke it. They differ in whether posted messages are taken.
 */
#include "support/message_wait.h"

#include <windows.h>

#include "support/clock.h"

namespace pontis {

bool PumpMessagesFor(std::uint32_t milliseconds) {
  Clock& clock = CurrentClock();
  const std::uint32_t start = clock.TickCount();
  for (;;) {
    const std::uint32_t spent = clock.TickCount() - start;  // unsigned: a wrap does no harm
    // Must come before the wait: once the time is used up, milliseconds - spent would wrap to a
    // huge timeout.
    if (spent >= milliseconds) return false;
    if (!clock.WaitForInput(milliseconds - spent)) return false;
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) continue;
    if (message.message == WM_QUIT) {
      PostQuitMessage(0);
      return true;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void ServeSentMessagesFor(std::uint32_t milliseconds) {
  Clock& clock = CurrentClock();
  const std::uint32_t start = clock.TickCount();
  for (;;) {
    // Unsigned as well: start 0xFFFFFFF0 and now 0x10 give 0x20, 32 ms.
    const std::uint32_t spent = clock.TickCount() - start;
    if (spent >= milliseconds) return;
    if (!clock.WaitForSentMessage(milliseconds - spent)) return;
    // Peeking delivers the sent messages; with this filter no posted message is taken.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace pontis
