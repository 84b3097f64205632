#pragma once
// While the engine works, the host's input channel is marked closed: its window (found by
// class and title) is retitled for the scope's lifetime and titled open again at its end.
// A missing window is not an error.

namespace pontis {

class CDisableHooks {
 public:
  CDisableHooks();
  virtual ~CDisableHooks();
  CDisableHooks(const CDisableHooks&) = delete;
  CDisableHooks& operator=(const CDisableHooks&) = delete;
};

}  // namespace pontis
