// The pumped wait between two polls, and the wait that serves only sent messages once a quit
// message is queued, on the real clock.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/message_wait.h"

namespace pontis {
namespace {

void DrainQueue() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

int g_handled = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP) ++g_handled;
  return DefWindowProcW(window, message, w, l);
}

// A message-only window of this thread that counts the WM_APP it handles in g_handled.
HWND CountingWindow() {
  g_handled = 0;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CountingProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"PontisWaitTest";
  RegisterClassW(&windowClass);  // fails harmlessly when an earlier test registered it
  return CreateWindowExW(0, L"PontisWaitTest", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST(MessageWait, LastsItsTimeWithoutInput) {
  DrainQueue();
  const DWORD start = GetTickCount();
  PumpMessagesFor(500);
  const DWORD spent = GetTickCount() - start;
  EXPECT_GE(spent, 490u);
  EXPECT_LT(spent, 800u);
}

TEST(MessageWait, QuitEndsItEarlyAndStaysQueued) {
  DrainQueue();
  PostQuitMessage(3);
  const DWORD start = GetTickCount();
  PumpMessagesFor(2000);
  EXPECT_LT(GetTickCount() - start, 200u);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 0u) << "posted again with exit code 0";
  DrainQueue();
}

TEST(MessageWait, DispatchesMessagesAndZeroReturnsAtOnce) {
  DrainQueue();
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);

  PostMessageW(window, WM_APP, 0, 0);
  const DWORD start = GetTickCount();
  PumpMessagesFor(0);
  EXPECT_LT(GetTickCount() - start, 50u);
  EXPECT_EQ(g_handled, 0) << "no message taken";

  // Two messages arriving together are both handled, without waiting out the time.
  PostMessageW(window, WM_APP, 0, 0);
  PumpMessagesFor(300);
  EXPECT_EQ(g_handled, 2);
  DestroyWindow(window);
}

// Once a quit message is queued only sent messages are served: at once, while the wait keeps
// its time, and the quit and posted messages stay queued for the host's loop.
TEST(MessageWait, AfterAQuitSentMessagesAreServedAndTheRestStaysQueued) {
  DrainQueue();
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);
  PostQuitMessage(5);
  PostMessageW(window, WM_APP, 0, 0);
  DWORD sendTook = 0;
  std::thread sender([&] {
    Sleep(100);
    const DWORD sent = GetTickCount();
    SendMessageW(window, WM_APP, 0, 0);
    sendTook = GetTickCount() - sent;
  });
  const DWORD start = GetTickCount();
  ServeSentMessagesFor(500);
  const DWORD spent = GetTickCount() - start;
  sender.join();
  EXPECT_GE(spent, 490u);
  EXPECT_LT(spent, 800u);
  EXPECT_LT(sendTook, 100u) << "served during the wait";
  EXPECT_EQ(g_handled, 1) << "the sent message only";
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP)) << "the posted message is still queued";
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  DrainQueue();
  DestroyWindow(window);
}

}  // namespace
}  // namespace pontis
