#include "support/message_wait.h"

#include <windows.h>

#include "support/clock.h"

namespace pontis {

QuitMessageHold::~QuitMessageHold() {
  if (held_) PostQuitMessage(exitCode_);
}

void PumpMessagesFor(std::uint32_t milliseconds, QuitMessageHold& quit) {
  Clock& clock = CurrentClock();
  const std::uint32_t start = clock.TickCount();
  for (;;) {
    const std::uint32_t spent = clock.TickCount() - start;  // unsigned: a wrap does no harm
    if (spent >= milliseconds) return;
    if (!clock.WaitForInput(milliseconds - spent)) return;
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) continue;
    if (message.message == WM_QUIT) {
      quit.Take(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace pontis
