// Posting from another thread wakes a GetMessageA that is waiting.
#include <thread>

#include "tests/platform/win32/window_fixture.h"

namespace {

// Runs a message loop on the test's thread while a second thread posts fifty numbered messages and
// then a quit, expecting them in posting order.
class Posting : public WindowTest {};

TEST_F(Posting, PostFromAnotherThreadWakesTheLoop) {
  HWND window = create_window();
  win32_testing::dispatch_ready();
  std::thread poster([window] {
    for (WPARAM i = 0; i < 50; i++) PostMessageA(window, WM_APP_TEST, i, 0);
    PostQuitMessage(5);
  });
  MSG msg;
  WPARAM expected = 0;
  // The quit message ends the loop and leaves its code in msg.
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    EXPECT_EQ(msg.message, WM_APP_TEST);
    EXPECT_EQ(msg.wParam, expected++);
  }
  poster.join();
  EXPECT_EQ(expected, 50u);
  EXPECT_EQ(msg.wParam, 5u);
}

}  // namespace
