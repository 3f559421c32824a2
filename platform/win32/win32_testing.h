// win32_testing.h - hooks for tests of the layer and of the player.
//
// None of these is used by the program itself. They let a test reach start-up
// failures (missing resources), drive the message loop without blocking, feed
// input through the same path as SDL's own events, and read back what a
// window shows.
#ifndef PLATFORM_WIN32_WIN32_TESTING_H
#define PLATFORM_WIN32_WIN32_TESTING_H

#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"

struct SDL_Window;

namespace win32_testing {

// Resources: drop one (FindResourceA then fails), or keep it findable but
// make LoadResource/LoadBitmapA fail on it. Bitmaps have type
// MAKEINTRESOURCEA(2), the region block "BINARY". restore_resources undoes both.
void drop_resource(unsigned id, LPCSTR type);
void break_resource(unsigned id, LPCSTR type);
void restore_resources();

// Destroys every window, forgets classes, timers, queued and quit messages
// Destroys every window, forgets classes, timers, queued and quit messages,
// a termination request (the signal handlers stay) and a display scale set
// below. SDL stays up. GDI objects the test made are not tracked.
void reset();

// Dispatches every message that is ready now (posted, input, quit, paint,
// due timers) without waiting; appends each message number to `seen` when
// given. Stops after WM_QUIT, which it does not dispatch. Returns the count.
int dispatch_ready(std::vector<UINT>* seen = nullptr);

// Input as SDL would report it, in the screen's pixels of the window (the
// window's own at display scale 1); it goes through the same
// translation and region filtering as real input.
void inject_mouse_move(HWND window, int x, int y);
void inject_left_button(HWND window, int x, int y, bool down);
void inject_key(HWND window, int sdl_keycode, bool down);  // SDL keycodes: Escape is 27, 'a' is 97
void inject_close_request(HWND window);

// The display scale from now on, whatever the desktop says (0: back to the
// desktop's). Takes effect for windows created afterwards.
void set_display_scale(int scale);
// What the screen shows of the window: a pixel of its SDL surface, in the
// screen's pixels, as 0xRRGGBB.
uint32_t screen_pixel(HWND window, int x, int y);

// What the window shows: its backing store's pixel as 0xRRGGBB.
uint32_t window_pixel(HWND window, int x, int y);
// Where the window is on the screen, as the layer placed it.
POINT window_position(HWND window);
// True when the video driver cut the window to its region.
bool window_is_shaped(HWND window);
// The SDL window behind the handle, for tests that need the driver's view.
SDL_Window* sdl_window(HWND window);

}  // namespace win32_testing

#endif
