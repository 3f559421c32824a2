// win32_internal.h - what the layer's own files share: the objects behind the
// handles, and the few operations that cross from one file to another.
// Not for the player; it sees only win32.h.
#ifndef PLATFORM_WIN32_WIN32_INTERNAL_H
#define PLATFORM_WIN32_WIN32_INTERNAL_H

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace resources {
struct Entry;
}

// Every bitmap, window backing store and brush colour uses this one layout,
// so a plain copy is a row-by-row memcpy.
constexpr Uint32 WIN32_PIXEL_FORMAT = SDL_PIXELFORMAT_RGB888;

enum class GdiKind { BITMAP, REGION, BRUSH };

struct Win32GdiObject {
  GdiKind kind;
  bool stock;
  // bitmap
  SDL_Surface* pixels;
  Win32Dc* selected_into;
  // region: bands sorted by top, rectangles in a band sorted by left, no overlaps
  std::vector<RECT> rects;
  RECT bounds;
  Win32Window* owner;  // a region given to SetWindowRgn belongs to that window
  // brush
  BYTE red, green, blue;
};

struct Win32Dc {
  SDL_Surface* target;  // selected bitmap's pixels, or the window's backing store
  HBITMAP bitmap;
  Win32Window* window;  // set for a window's own context
  RECT clip;            // drawing outside it is dropped
};

// Window positions and the SDL window are in the screen's pixels; everything
// the program sees (sizes, client coordinates, the backing store, regions)
// is in its own pixels, display_scale() of the screen's in each direction.
struct Win32Window {
  SDL_Window* sdl;
  WNDPROC proc;
  HBRUSH background_brush;
  LONG x, y;             // on the screen, in its pixels
  LONG width, height;    // in the program's pixels
  int scale;             // screen pixels per program pixel, fixed at creation
  SDL_Surface* backing;  // what the window shows, in the program's pixels; survives exposes
  Win32Dc dc;
  HRGN region;
  bool shaped;  // the video driver cut the window to its region
  bool invalid;
  RECT invalid_rect;  // bounding box of everything invalidated since the last paint
  bool erase_pending;
};

namespace win32_sdl {

// Starts SDL's video (and event) subsystem once; false when there is no video.
bool ensure_video();
// Name of the running SDL video driver, "" before ensure_video succeeded.
const char* video_driver();

// The whole-number factor between the program's pixels and the screen's:
// 1, or the desktop's own scale on a HiDPI screen (see user32_window.cpp).
int display_scale();
void set_forced_scale(int scale);  // for the test hooks; 0 for the desktop's

SDL_Surface* create_surface(int width, int height);
RECT intersect(const RECT& a, const RECT& b);
bool is_empty(const RECT& r);
void fill_rect(SDL_Surface* surface, const RECT& r, BYTE red, BYTE green, BYTE blue);
bool region_contains(HRGN region, int x, int y);

// Windows of this thread.
Win32Window* window_from_handle(HWND window);
Win32Window* window_from_sdl_id(Uint32 id);
Win32Window* first_window_needing_paint();
const std::vector<Win32Window*>& all_windows();
void present(Win32Window* window, const RECT& r);

// The message queue.
void post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Takes the next message: posted and input first, then quit, paint and timers.
// With wait false it returns false at once when nothing is ready.
bool fetch_message(MSG* msg, bool wait);
// Runs the timers and paints that are due; the move loop keeps the window alive with it.
void dispatch_paint_and_timers();
void forget_window_messages(HWND window);
void reset_messages();
// Makes a GetMessageA that waits look again; safe from any thread.
void wake_message_loop();

// Termination signals (termination.cpp). After the first SIGTERM or SIGINT,
// termination_requested is true and termination_fd (-1 before
// HandleTerminationSignals) is readable for good; deliver_termination turns
// the request into WM_CLOSE for every window, or the quit message, once.
bool termination_requested();
int termination_fd();
void deliver_termination();
void reset_termination();
// From now on, losing the X display ends the process at once (status 1).
void watch_display_loss();

// Windows and classes, for the test hooks.
void reset_windows();

// The resource table the lookups search, and its length: the one compiled
// into the program (resource_entries.cpp, linked into the player), or a
// test's copy with entries taken away (win32_testing.cpp). Chosen at link
// time, so that the player's lookups read its table directly.
const resources::Entry* resource_entries(unsigned& count);
// Whether the entry has the type, a number (MAKEINTRESOURCEA) or a name
// compared without regard to case.
bool type_matches(const resources::Entry& entry, LPCSTR type);

}  // namespace win32_sdl

#endif
