#pragma once
// While the engine works, the host's input channel is marked closed: its window (found by
// class and title) is retitled for the scope's lifetime and titled open again at its end.
// A missing window is not an error.

#include <windows.h>

namespace pontis {

class CDisableHooks {
 public:
  CDisableHooks();
  // Reopens only the window this scope closed: a scope that found the channel already
  // closed (by an operation it runs inside of, of this engine or another) leaves it closed.
  virtual ~CDisableHooks();
  CDisableHooks(const CDisableHooks&) = delete;
  CDisableHooks& operator=(const CDisableHooks&) = delete;

 private:
  HWND closed_ = nullptr;
};

}  // namespace pontis
