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

// Lets `milliseconds` pass (on the module's clock) while serving only the messages that other
// threads and processes send to the calling thread's windows; posted messages stay queued.
// For the pauses after a quit message was seen: that message stays posted for the caller's
// loop, and a wait that wakes for posted messages would end at once.
void ServeSentMessagesFor(std::uint32_t milliseconds);

}  // namespace pontis
