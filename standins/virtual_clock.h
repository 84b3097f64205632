#pragma once
// A clock for tests: time passes only when the module waits, and at once. Installed for the
// life of the object, it replaces the system's clock for every wait of the module.
//
//   VirtualClock clock;                       // the module now waits on it
//   clock.OnAdvance([&](uint32_t now) { ... });  // e.g. let the stand-in runner finish at 3 s

#include <cstdint>
#include <functional>

#include "support/clock.h"

namespace pontis::standins {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start = 0);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  ~VirtualClock() override;

  std::uint32_t TickCount() override { return now_; }
  void Sleep(std::uint32_t milliseconds) override;
  // Input already in the thread's queue answers at once; otherwise the time passes and the
  // wait ends with no input (a test posts its messages before the module waits).
  bool WaitForInput(std::uint32_t milliseconds) override;

  // Lets time pass as a wait would, running the hook.
  void Advance(std::uint32_t milliseconds);
  // Runs after every advance with the new time.
  void OnAdvance(std::function<void(std::uint32_t now)> hook) { hook_ = std::move(hook); }

  std::uint32_t sleeps() const noexcept { return sleeps_; }
  std::uint64_t slept() const noexcept { return slept_; }  // total of the plain sleeps, in ms
  std::uint32_t waits() const noexcept { return waits_; }

 private:
  std::uint32_t now_;
  std::uint32_t sleeps_ = 0;
  std::uint64_t slept_ = 0;
  std::uint32_t waits_ = 0;
  std::function<void(std::uint32_t)> hook_;
  Clock* previous_;
};

}  // namespace pontis::standins
