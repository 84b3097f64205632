#pragma once
// The pause between two polls of a running test: time passes while the thread's window
// messages are handled, so the host stays responsive.

#include <cstdint>

namespace pontis {

// Lets `milliseconds` pass (on the module's clock), waking for every input that arrives for
// the calling thread: one message is taken and dispatched per wake-up. A quit message ends
// the wait at once and is posted again (exit code 0), so the caller's loop still sees it.
// The time counts from the start, so handling a message shortens the rest of the wait.
// True when the wait ended on a quit message: while it stays posted, a later wait would end
// at once too.
bool PumpMessagesFor(std::uint32_t milliseconds);

}  // namespace pontis
