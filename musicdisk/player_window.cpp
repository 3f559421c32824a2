// player_window.cpp - the player window's class, creation and procedure.
#include "musicdisk/player_window.h"

#include <algorithm>

#include "musicdisk/media_controls.h"
#include "playback/playback.h"
#include "musicdisk/player_testing.h"
#include "musicdisk/skin.h"
#include "resources/disk_layout.h"

namespace musicdisk {

using disk_layout::SCROLLER_HEIGHT;
using disk_layout::SCROLLER_WIDTH;
using disk_layout::SCROLLER_WINDOW;
using skin_layout::STRIP_LAST_VIEW;

static const char CLASS_NAME[] = "QIBMusic5";
// The disk's title, from its manifest (generated when the build is configured).
static const char WINDOW_TITLE[] =
#include "disk/window_title.inc"
    ;
static const int32_t SCROLL_START = -SCROLLER_HEIGHT;

static const PlayerWindowState INITIAL_STATE = {nullptr, 0, 1, -1};
static PlayerWindowState state = INITIAL_STATE;

// Shaped, erased, centred, and the scroller back at its start: all before
// the window is first shown.
static void on_create(HWND window) {
  SetWindowRgn(window, skin.window_region, 1);
  InvalidateRect(window, nullptr, 1);
  int x = GetSystemMetrics(SM_CXSCREEN) / 2 - skin.background_width / 2;
  int y = GetSystemMetrics(SM_CYSCREEN) / 2 - skin.background_height / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  state.scroll_offset = SCROLL_START;
}

static void draw_highlight(HDC dc, int index, HBITMAP highlight, HDC highlight_dc) {
  int32_t width = 0, height = 0;
  get_bitmap_size(highlight, &width, &height);
  BitBlt(dc, button_rects[index].left, button_rects[index].top, width, height, highlight_dc, 0, 0,
         SRCCOPY);
}

// Only the strip's own rows are copied; where the scroller window reaches
// above or below the strip, the bubble's cream background stays.
static void draw_scroller(HDC dc) {
  int32_t first_row = std::max(state.scroll_offset, 0);
  int32_t end_row = std::min(state.scroll_offset + SCROLLER_HEIGHT, skin.strip_height);
  if (end_row <= first_row) return;
  BitBlt(dc, SCROLLER_WINDOW.left, SCROLLER_WINDOW.top + (first_row - state.scroll_offset),
         SCROLLER_WIDTH, end_row - first_row, skin.strip_dc, 0, first_row, SRCCOPY);
}

static void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  BitBlt(dc, 0, 0, skin.background_width, skin.background_height, skin.background_dc, 0, 0,
         SRCCOPY);
  if (state.hover_index == 0) draw_highlight(dc, 0, skin.highlight0, skin.highlight0_dc);
  if (state.hover_index == 1) draw_highlight(dc, 1, skin.highlight1, skin.highlight1_dc);
  draw_scroller(dc);
  EndPaint(window, &ps);
}

// One row per tick; the tick that shows the strip's last STRIP_LAST_VIEW
// rows (offset past strip_height - 70) is the last one that moves it.
static void advance_scroller(HWND window) {
  if (state.scroll_running != 1) return;
  state.scroll_offset++;
  if (state.scroll_offset > skin.strip_height - (STRIP_LAST_VIEW + 1)) state.scroll_running = 0;
  InvalidateRect(window, nullptr, 0);
}

// The last button that holds the point, or -1.
static int button_at(int x, int y) {
  int found = -1;
  for (int i = 0; i < skin.button_count; i++)
    if (PtInRegion(skin.button_regions[i], x, y)) found = i;
  return found;
}

static void update_hover(HWND window, LPARAM position) {
  int candidate = button_at(GET_X_LPARAM(position), GET_Y_LPARAM(position));
  if (candidate == state.hover_index) return;
  state.hover_index = candidate;
  InvalidateRect(window, nullptr, 0);
}

// Every button under the point fires; anywhere else the platform's move
// loop drags the window until the button is released.
static void press_or_drag(HWND window, LPARAM position) {
  int x = GET_X_LPARAM(position), y = GET_Y_LPARAM(position);
  bool hit = false;
  for (int i = 0; i < skin.button_count; i++) {
    if (PtInRegion(skin.button_regions[i], x, y)) {
      press_button(i);
      hit = true;
    }
  }
  if (!hit) SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void press_button(int index) {
  if (index == 0) previous_track();
  if (index == 1) next_track();
}

LRESULT player_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      on_create(window);
      return 0;
    case WM_PAINT:
      paint(window);
      break;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    case WM_KEYDOWN:
      if ((wparam & 0xFF) == VK_ESCAPE) PostQuitMessage(0);
      break;
    case WM_TIMER:
      advance_scroller(window);
      break;
    case WM_MOUSEMOVE:
      update_hover(window, lparam);
      break;
    case WM_LBUTTONDOWN:
      press_or_drag(window, lparam);
      break;
    case WM_MEDIA_CONTROLS:
      media_controls_dispatch();
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

int create_player_window(int width, int height) {
  WNDCLASSA window_class = {};
  window_class.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = player_window_proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = CLASS_NAME;
  if (!RegisterClassA(&window_class)) return 0;

  state.player_window =
      CreateWindowExA(0, CLASS_NAME, WINDOW_TITLE, WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                      nullptr, nullptr, window_class.hInstance, nullptr);
  if (!state.player_window) return 0;
  SetTimer(state.player_window, SCROLLER_TIMER_ID, SCROLLER_PERIOD_MS, nullptr);
  return 1;
}

const PlayerWindowState& player_window_state() { return state; }

void player_window_reset() { state = INITIAL_STATE; }

}  // namespace musicdisk
