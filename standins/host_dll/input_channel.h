#pragma once
// The host's input-channel window: a real top-level window of class
// "HalonSinchroniLekabaltHodaot", titled "ZinorKnisaPatuach" when opened. It lives on a
// thread of its own that pumps its messages, so that another thread of the process (the
// engine on the script's thread) can retitle it with SetWindowText, which sends WM_SETTEXT
// to the window's thread and waits for it.

#include <windows.h>

#include <string>
#include <thread>

namespace pontis::standins {

inline constexpr const wchar_t* kInputChannelClass = L"HalonSinchroniLekabaltHodaot";
inline constexpr const wchar_t* kInputChannelOpenTitle = L"ZinorKnisaPatuach";

class InputChannel {
 public:
  InputChannel() = default;
  InputChannel(const InputChannel&) = delete;
  InputChannel& operator=(const InputChannel&) = delete;
  // Closes the window and waits for its thread.
  ~InputChannel() { Close(); }

  // Starts the thread and returns once the window exists (S_OK) or could not be made (the
  // error of its creation). An open channel stays as it is and answers S_OK.
  HRESULT Open();
  // Destroys the window and waits for its thread to end; nothing when not open.
  void Close() noexcept;
  bool is_open() const noexcept { return window_ != nullptr; }
  HWND window() const noexcept { return window_; }
  // The window's current title; an error when the channel is not open.
  HRESULT Title(std::wstring* title) const;

 private:
  std::thread thread_;
  HWND window_ = nullptr;  // destroyed on thread_
  DWORD thread_id_ = 0;
};

}  // namespace pontis::standins
