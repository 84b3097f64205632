#pragma once
// The life of the server process: it serves while anything holds it (an object a client
// holds, a client's class-object lock) and ends its message loop when the last hold goes.

namespace pontis::standins {

void AddRefServerProcess() noexcept;
// The last release revokes the class objects and ends the server's message loop.
void ReleaseServerProcess() noexcept;
// Revokes the class objects (once): no new creation reaches this process.
void RevokeServerClasses() noexcept;

}  // namespace pontis::standins
