// The pumped wait between two polls, and the quit message it holds for the host, on the real
// clock.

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
  QuitMessageHold quit;
  const DWORD start = GetTickCount();
  PumpMessagesFor(500, quit);
  const DWORD spent = GetTickCount() - start;
  EXPECT_GE(spent, 490u);
  EXPECT_LT(spent, 800u);
}

// A quit message ends the wait at once and is held: the waits that follow serve posted and
// sent messages for their whole time, and the quit comes back, with its own exit code, when
// the hold ends.
TEST(MessageWait, QuitEndsItEarlyAndIsPostedAgainWithItsCodeWhenTheHoldEnds) {
  DrainQueue();
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);
  {
    QuitMessageHold quit;
    PostQuitMessage(3);
    DWORD start = GetTickCount();
    PumpMessagesFor(2000, quit);
    EXPECT_LT(GetTickCount() - start, 200u);
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "taken out meanwhile";

    PostMessageW(window, WM_APP, 0, 0);
    DWORD sendTook = 0;
    std::thread sender([&] {
      Sleep(100);
      const DWORD sent = GetTickCount();
      // Bounded, so that a wait that serves nothing fails the test instead of hanging it.
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(window, WM_APP, 0, 0, SMTO_NORMAL, 2000, &answer);
      sendTook = GetTickCount() - sent;
    });
    start = GetTickCount();
    PumpMessagesFor(500, quit);
    const DWORD spent = GetTickCount() - start;
    sender.join();
    EXPECT_GE(spent, 490u) << "the wait keeps its time";
    EXPECT_LT(spent, 800u);
    EXPECT_LT(sendTook, 100u) << "served during the wait";
    EXPECT_EQ(g_handled, 2) << "the posted and the sent message";
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  }
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u) << "posted again with its own exit code";
  DrainQueue();
  DestroyWindow(window);
}

TEST(MessageWait, DispatchesMessagesAndZeroReturnsAtOnce) {
  DrainQueue();
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);
  QuitMessageHold quit;

  PostMessageW(window, WM_APP, 0, 0);
  const DWORD start = GetTickCount();
  PumpMessagesFor(0, quit);
  EXPECT_LT(GetTickCount() - start, 50u);
  EXPECT_EQ(g_handled, 0) << "no message taken";

  // Two messages arriving together are both handled, without waiting out the time.
  PostMessageW(window, WM_APP, 0, 0);
  PumpMessagesFor(300, quit);
  EXPECT_EQ(g_handled, 2);
  DestroyWindow(window);
}

}  // namespace
}  // namespace pontis
