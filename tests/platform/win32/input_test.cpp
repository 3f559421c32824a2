// Input: SDL's events become Win32 messages with window pixels packed as the
// player reads them; input outside the window's region never arrives.
#include "tests/platform/win32/window_fixture.h"

namespace {

// Tests inject events first and then call input_received(), which dispatches them and returns what
// reached the window procedure. Painting is left out because a new window has a paint pending that
// would upset the counts.
class Input : public WindowTest {
 protected:
  std::vector<Received> input_received() {
    // Drops what came earlier, such as WM_CREATE, so each call reports only its own batch.
    received.clear();
    win32_testing::dispatch_ready();
    std::vector<Received> input;
    for (const Received& r : received) {
      if (r.message != WM_PAINT && r.message != WM_ERASEBKGND) input.push_back(r);
    }
    return input;
  }
};

TEST_F(Input, MouseMessagesCarryWindowPixels) {
  HWND window = create_window(400, 300);
  win32_testing::inject_mouse_move(window, 142, 68);
  // The last pixel of a 400 by 300 window. Packed with x in the low word and y in the high word it
  // is 299 * 65536 + 399 = 19595663.
  win32_testing::inject_left_button(window, 399, 299, true);
  win32_testing::inject_left_button(window, 0, 0, false);
  std::vector<Received> got = input_received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(got[0].lparam), 142);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), 68);
  EXPECT_EQ(got[1].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[1].lparam, MAKELPARAM(399, 299));
  EXPECT_EQ(got[2].message, WM_LBUTTONUP);
}

TEST_F(Input, RegionFiltersPointerInput) {
  HWND window = create_window(381, 463);
  // The right edge is exclusive: a region 366 wide covers x from 0 to 365, so 365 arrives and 366
  // does not. The window owns the region from here on, so the test does not delete it.
  SetWindowRgn(window, CreateRectRgn(0, 0, 366, 463), 0);
  struct Case {
    int x, y;
    bool arrives;
  } cases[] = {{365, 10, true}, {366, 10, false}, {380, 462, false}, {0, 462, true}};
  for (const Case& c : cases) {
    win32_testing::inject_left_button(window, c.x, c.y, true);
    win32_testing::inject_mouse_move(window, c.x, c.y);
    // Both the button press and the move arrive, or neither does.
    EXPECT_EQ(input_received().size(), c.arrives ? 2u : 0u) << c.x << "," << c.y;
  }
}

TEST_F(Input, KeysArriveAsVirtualKeys) {
  HWND window = create_window();
  win32_testing::inject_key(window, 27, true);   // Escape
  // SDL's key code 97 has to arrive as 65.
  win32_testing::inject_key(window, 'a', true);  // letters as capitals
  win32_testing::inject_key(window, 27, false);
  std::vector<Received> got = input_received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wparam, VK_ESCAPE);
  EXPECT_EQ(got[1].wparam, static_cast<WPARAM>('A'));
  EXPECT_EQ(got[2].message, WM_KEYUP);
}

TEST_F(Input, CloseRequestArrivesAsClose) {
  HWND window = create_window();
  // Returning true marks the message as handled, which keeps the default handling from destroying
  // the window.
  handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
    *result = 0;
    return message == WM_CLOSE;  // keep the window
  };
  win32_testing::inject_close_request(window);
  std::vector<Received> got = input_received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_CLOSE);
}

// Without a pressed button (no X server here) the move loop ends at once.
TEST_F(Input, MoveLoopReturnsWhenTheButtonIsUp) {
  HWND window = create_window();
  POINT before = win32_testing::window_position(window);
  // SendMessageA returns only once the move loop has ended, so a loop that missed the released
  // button would hang the test here.
  EXPECT_EQ(SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0), 0);
  POINT after = win32_testing::window_position(window);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

}  // namespace
