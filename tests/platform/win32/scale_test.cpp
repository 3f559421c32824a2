// HiDPI: at display scale 2 and 3 the program sees the same window in its
// own pixels, while the screen shows every one of them as a crisp square;
// input, placement, the outline and the screen metrics are scaled with it.
#include <SDL.h>

#include "tests/platform/win32/window_fixture.h"

namespace {

class Scale : public WindowTest {};

// A piece of the skin, whose edges and eye show any copy that smooths,
// shifts or drops a pixel.
void paint_pattern(HDC dc, int width, int height) {
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP picture = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102));
  SelectObject(memory, picture);
  BitBlt(dc, 0, 0, width, height, memory, 100, 40, SRCCOPY);
  DeleteDC(memory);
  DeleteObject(picture);
}

TEST_F(Scale, EveryProgramPixelIsASquareOfScreenPixels) {
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE(scale);
    TearDown();
    SetUp();
    win32_testing::set_display_scale(scale);
    const int W = 40, H = 30;
    handler = [](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
      if (message != WM_PAINT) return false;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      paint_pattern(dc, W, H);
      EndPaint(window, &paint);
      *result = 0;
      return true;
    };
    HWND window = create_window(W, H);
    ASSERT_NE(window, nullptr);
    int screen_w = 0, screen_h = 0;
    SDL_GetWindowSize(win32_testing::sdl_window(window), &screen_w, &screen_h);
    EXPECT_EQ(screen_w, W * scale);
    EXPECT_EQ(screen_h, H * scale);
    win32_testing::dispatch_ready();
    int wrong = 0;
    for (int y = 0; y < H * scale; y++)
      for (int x = 0; x < W * scale; x++)
        if (win32_testing::screen_pixel(window, x, y) !=
            win32_testing::window_pixel(window, x / scale, y / scale))
          wrong++;
    EXPECT_EQ(wrong, 0);
    // Placement in the program's pixels: create_window puts it at (10, 20).
    EXPECT_EQ(win32_testing::window_position(window).x, 10 * scale);
    EXPECT_EQ(win32_testing::window_position(window).y, 20 * scale);
    SetWindowPos(window, nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(win32_testing::window_position(window).x, 7 * scale);
    EXPECT_EQ(win32_testing::window_position(window).y, 9 * scale);
  }
}

TEST_F(Scale, InputArrivesInTheProgramsPixelsAndTheOutlineScales) {
  win32_testing::set_display_scale(2);
  HWND window = create_window(100, 80);
  SetWindowRgn(window, CreateRectRgn(10, 10, 20, 20), 0);
  win32_testing::dispatch_ready();
  received.clear();
  // Screen pixels (21, 39) and (20, 20) are program pixels (10, 19) and
  // (10, 10), inside the outline; (19, 19) is (9, 9), outside it.
  win32_testing::inject_mouse_move(window, 21, 39);
  win32_testing::inject_left_button(window, 20, 20, true);
  win32_testing::inject_mouse_move(window, 19, 19);
  win32_testing::inject_mouse_move(window, 40, 40);  // (20, 20): just outside
  win32_testing::dispatch_ready();
  std::vector<Received> mouse;
  for (const Received& r : received)
    if (r.message == WM_MOUSEMOVE || r.message == WM_LBUTTONDOWN) mouse.push_back(r);
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(mouse[0].lparam, MAKELPARAM(10, 19));
  EXPECT_EQ(mouse[1].message, WM_LBUTTONDOWN);
  EXPECT_EQ(mouse[1].lparam, MAKELPARAM(10, 10));
}

TEST_F(Scale, ScreenMetricsAreInTheProgramsPixels) {
  HWND first = create_window();
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  DestroyWindow(first);
  win32_testing::set_display_scale(2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width / 2);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), height / 2);
}

}  // namespace
