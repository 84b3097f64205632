/*
 * Runs a window on a thread of its own and passes the outcome of its creation back through a
 * promise. Open blocks until RunChannel has reported, and stores the thread and window only on
 * success. Close posts WM_CLOSE, which ChannelProc turns into DestroyWindow and then a quit
 * message; that ends the message loop, and Close joins the thread.
 */
#include "standins/host_dll/input_channel.h"

#include <future>
#include <utility>
#include <vector>

#include "support/com/hresult.h"
#include "support/module.h"

namespace pontis::standins {
namespace {

LRESULT CALLBACK ChannelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

struct Created {
  HWND window = nullptr;
  DWORD thread_id = 0;
  HRESULT hr = S_OK;
};

HRESULT LastErrorHr() noexcept {
  const DWORD error = GetLastError();
  // A last error of 0 would convert to S_OK and pass for success, hence E_FAIL.
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

void RunChannel(std::promise<Created> ready) {
  Created created;
  created.thread_id = GetCurrentThreadId();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ChannelProc;
  window_class.hInstance = ModuleInstance();
  window_class.lpszClassName = kInputChannelClass;
  // Another channel in this process may have registered the class already, which is good enough
  // for creating a window.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    created.hr = LastErrorHr();
    ready.set_value(created);
    return;
  }
  created.window = CreateWindowExW(0, kInputChannelClass, kInputChannelOpenTitle, WS_OVERLAPPEDWINDOW,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                                   ModuleInstance(), nullptr);
  if (!created.window) created.hr = LastErrorHr();
  const bool made = created.window != nullptr;
  // This must come before the message loop: Open waits for it, and the loop runs until the channel
  // closes.
  ready.set_value(created);
  if (made) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // The class names this module's window procedure: it must not outlive the module. It
  // stays while another channel's window still uses it.
  UnregisterClassW(kInputChannelClass, ModuleInstance());
}

}  // namespace

HRESULT InputChannel::Open() {
  if (window_) return S_OK;
  std::promise<Created> ready;
  std::future<Created> created = ready.get_future();
  std::thread thread(RunChannel, std::move(ready));
  const Created result = created.get();
  if (FAILED(result.hr)) {
    // A std::thread that is still joinable when destroyed terminates the process, so the failed
    // thread is joined first.
    thread.join();
    return result.hr;
  }
  thread_ = std::move(thread);
  window_ = result.window;
  thread_id_ = result.thread_id;
  return S_OK;
}

void InputChannel::Close() noexcept {
  // Not joinable means never opened or already closed, so the destructor may follow an explicit
  // Close.
  if (!thread_.joinable()) return;
  // A window can be destroyed only by the thread that created it, so the request is posted there.
  // If the window no longer takes messages, WM_QUIT ends the loop directly.
  if (!PostMessageW(window_, WM_CLOSE, 0, 0)) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  try {
    thread_.join();
  } catch (...) {
    thread_.detach();
  }
  window_ = nullptr;
  thread_id_ = 0;
}

HRESULT InputChannel::Title(std::wstring* title) const {
  RETURN_IF_NULL_OUT(title);
  title->clear();
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), !window_);
  SetLastError(0);
  const int length = GetWindowTextLengthW(window_);
  std::vector<wchar_t> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  // GetWindowTextW returns 0 for an empty title as well as for a failure; clearing the last error
  // beforehand tells them apart.
  SetLastError(0);
  const int copied = GetWindowTextW(window_, buffer.data(), static_cast<int>(buffer.size()));
  if (copied == 0 && GetLastError() != 0) return LastErrorHr();
  title->assign(buffer.data(), static_cast<size_t>(copied));
  return S_OK;
}

}  // namespace pontis::standins
