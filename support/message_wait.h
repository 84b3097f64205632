#pragma once
// The pause between two polls of a running test: time passes while the thread's window
// messages are handled, so the host stays responsive.

#include <cstdint>

namespace pontis {

// A quit message that the waits of one operation took out of the thread's queue. It is
// posted again, with its own exit code, when the hold ends (as the operation returns), so
// that the host's message loop still ends; until then the waits serve messages as before,
// cross-apartment calls (which arrive as posted messages) included.
class QuitMessageHold {
 public:
  QuitMessageHold() noexcept = default;
  ~QuitMessageHold();
  QuitMessageHold(const QuitMessageHold&) = delete;
  QuitMessageHold& operator=(const QuitMessageHold&) = delete;

  // A quit message with this exit code was taken out; the latest one's code is posted.
  void Take(int exitCode) noexcept {
    held_ = true;
    exitCode_ = exitCode;
  }

 private:
  bool held_ = false;
  int exitCode_ = 0;
};

// Lets `milliseconds` pass (on the module's clock), waking for every input that arrives for
// the calling thread: one message is taken and dispatched per wake-up. A quit message ends
// the wait at once and goes into quit, which posts it again when it ends. The time counts
// from the start, so handling a message shortens the rest of the wait.
void PumpMessagesFor(std::uint32_t milliseconds, QuitMessageHold& quit);

}  // namespace pontis
