// player_window.h - the one borderless, shaped player window: the skin, the
// lit eye under the pointer, the credits scroller, the eye buttons, the drag
// and the way out (Escape or a close request).
#ifndef MUSICDISK_PLAYER_WINDOW_H
#define MUSICDISK_PLAYER_WINDOW_H

#include <cstdint>

#include "platform/win32/win32.h"

namespace musicdisk {

constexpr UINT_PTR SCROLLER_TIMER_ID = 0;
constexpr UINT SCROLLER_PERIOD_MS = 100;

// Registers the class "QIBMusic5" and creates the visible popup window of the
// given size, shaped by skin.window_region and centred on the primary screen,
// with the scroller's 100 ms timer. Returns 1, or 0 when the class cannot be
// registered or the window cannot be created. Reads the skin, so load_skin
// comes first.
int create_player_window(int width, int height);

LRESULT player_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Button 0 plays the previous track, button 1 the next. Runs the whole track
// change before it returns.
void press_button(int index);

struct PlayerWindowState {
  HWND player_window;      // set by create_player_window
  int32_t scroll_offset;   // strip row at the scroller's top; below 0 the strip is still rising
  int32_t scroll_running;  // 1 until the strip's end has been shown, then 0 for good
  int32_t hover_index;     // button under the pointer, -1 for none
};

// The window's state, for shutdown.
const PlayerWindowState& player_window_state();

}  // namespace musicdisk

#endif
