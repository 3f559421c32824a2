// Painting: BeginPaint clips to the invalid part, erases only when asked,
// and BitBlt leaves out source rows outside the bitmap.
#include "tests/platform/win32/window_fixture.h"

namespace {

constexpr uint32_t CREAM = 0xF4ECD8;

// The background and the strip in memory contexts, released with the test.
struct Skin {
  HDC background = CreateCompatibleDC(nullptr), strip = CreateCompatibleDC(nullptr);
  HBITMAP bitmaps[2] = {LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102)),
                        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(108))};
  Skin() {
    SelectObject(background, bitmaps[0]);
    SelectObject(strip, bitmaps[1]);
  }
  ~Skin() {
    DeleteDC(background);
    DeleteDC(strip);
    for (HBITMAP b : bitmaps) DeleteObject(b);
  }
};

class Paint : public WindowTest {
 protected:
  // Paints with `draw` on the next WM_PAINT.
  void paint_with(std::function<void(HDC, const PAINTSTRUCT&)> draw) {
    handler = [draw](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
      if (message != WM_PAINT) return false;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      draw(dc, paint);
      EndPaint(window, &paint);
      *result = 0;
      return true;
    };
  }
};

TEST_F(Paint, DrawingIsClippedToTheInvalidPart) {
  Skin skin;
  HWND window = create_window(120, 100);
  win32_testing::dispatch_ready();  // the first, whole-window paint
  paint_with(
      [&](HDC dc, const PAINTSTRUCT&) { BitBlt(dc, 0, 0, 120, 100, skin.strip, 0, 0, SRCCOPY); });
  RECT part = {10, 20, 30, 25};
  InvalidateRect(window, &part, 0);
  win32_testing::dispatch_ready();
  EXPECT_EQ(win32_testing::window_pixel(window, 10, 20), CREAM);
  EXPECT_EQ(win32_testing::window_pixel(window, 29, 24), CREAM);
  EXPECT_EQ(win32_testing::window_pixel(window, 30, 24), 0u);
  EXPECT_EQ(win32_testing::window_pixel(window, 29, 25), 0u);
  EXPECT_EQ(win32_testing::window_pixel(window, 9, 20), 0u);
}

TEST_F(Paint, InvalidationsAddUpAndOnePaintValidates) {
  HWND window = create_window();
  win32_testing::dispatch_ready();
  RECT paint_rect = {};
  int paints = 0;
  paint_with([&](HDC, const PAINTSTRUCT& paint) {
    paint_rect = paint.rcPaint;
    paints++;
  });
  RECT a = {5, 5, 10, 10}, b = {50, 40, 200, 300};
  InvalidateRect(window, &a, 0);
  InvalidateRect(window, &b, 0);
  win32_testing::dispatch_ready();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(paint_rect.left, 5);
  EXPECT_EQ(paint_rect.top, 5);
  EXPECT_EQ(paint_rect.right, 100) << "clipped to the window";
  EXPECT_EQ(paint_rect.bottom, 80);
}

TEST_F(Paint, EraseOnlyWhenTheInvalidationAskedForIt) {
  Skin skin;
  HWND window = create_window();
  win32_testing::dispatch_ready();
  BOOL erased_flag = 1;
  paint_with([&](HDC, const PAINTSTRUCT& paint) { erased_flag = paint.fErase; });
  // Put cream on the window, outside any paint.
  PAINTSTRUCT direct;
  InvalidateRect(window, nullptr, 0);
  HDC dc = BeginPaint(window, &direct);
  BitBlt(dc, 0, 0, 100, 80, skin.strip, 0, 0, SRCCOPY);
  EndPaint(window, &direct);

  InvalidateRect(window, nullptr, 0);
  received.clear();
  win32_testing::dispatch_ready();
  EXPECT_EQ(win32_testing::window_pixel(window, 1, 1), CREAM) << "no erase asked";
  InvalidateRect(window, nullptr, 1);
  win32_testing::dispatch_ready();
  EXPECT_EQ(win32_testing::window_pixel(window, 1, 1), 0u) << "erased with the black class brush";
  EXPECT_FALSE(erased_flag) << "the default handling erased it";
  EXPECT_EQ(messages_received(), (std::vector<UINT>{WM_PAINT, WM_PAINT, WM_ERASEBKGND}));
}

// Copy 90 rows starting at `first_row` of the 1800-row strip into the
// scroller window at (51, 120); rows outside the strip keep the background.
TEST_F(Paint, SourceRowsOutsideTheBitmapAreNotDrawn) {
  Skin skin;
  struct Case {
    int first_row, cream_from, cream_to;  // window rows the strip reaches
  };
  const Case cases[] = {
      {-90, 0, 0}, {-50, 170, 210}, {0, 120, 210}, {1731, 120, 189}, {1800, 0, 0}};
  HWND window = create_window(381, 463);
  for (const Case& c : cases) {
    paint_with([&](HDC dc, const PAINTSTRUCT&) {
      BitBlt(dc, 0, 0, 381, 463, skin.background, 0, 0, SRCCOPY);
      // Mark the scroller window so that drawn rows can be told apart.
      BitBlt(dc, 51, 120, 60, 90, skin.background, 0, 0, SRCCOPY);
      BitBlt(dc, 51, 120, 60, 90, skin.strip, 0, c.first_row, SRCCOPY);
    });
    InvalidateRect(window, nullptr, 0);
    win32_testing::dispatch_ready();
    for (int y = 120; y < 210; y++) {
      bool drawn = y >= c.cream_from && y < c.cream_to;
      // The strip's column 0 is its cream margin; the background's column 0 is black.
      EXPECT_EQ(win32_testing::window_pixel(window, 51, y), drawn ? CREAM : 0u)
          << c.first_row << " row " << y;
    }
  }
}

TEST_F(Paint, BlitIsClippedToTheDestination) {
  Skin skin;
  HWND window = create_window(40, 30);
  paint_with([&](HDC dc, const PAINTSTRUCT&) {
    BitBlt(dc, -30, -1000, 60, 1800, skin.strip, 0, 0, SRCCOPY);
    BitBlt(dc, 35, 25, 60, 1800, skin.strip, 0, 0, SRCCOPY);
  });
  win32_testing::dispatch_ready();
  EXPECT_EQ(win32_testing::window_pixel(window, 0, 0), CREAM);
  EXPECT_EQ(win32_testing::window_pixel(window, 39, 29), CREAM);
}

}  // namespace
