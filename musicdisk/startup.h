// startup.h - the program's entry and end: the playlist, the skin from the
// program's resources, playback, the player window and the message loop.
#ifndef MUSICDISK_STARTUP_H
#define MUSICDISK_STARTUP_H

#include <cstdint>

#include "platform/win32/win32.h"

namespace musicdisk {

// The loaded skin: filled once by load_skin before the window exists, only
// read afterwards. Nothing here is released except background_dc (at
// shutdown); the end of the process reclaims the rest.
struct Skin {
  HBITMAP background;  // resource 102, also the window's size
  HDC background_dc;
  HBITMAP highlight0;  // resource 107, button 0 lit
  HDC highlight0_dc;
  HBITMAP highlight1;  // resource 106, button 1 lit
  HDC highlight1_dc;
  HBITMAP strip;  // resource 108, the scroller's credits
  HDC strip_dc;
  int32_t background_width, background_height;
  int32_t strip_width, strip_height;
  HRGN window_region;    // from resource 104; belongs to the window once set
  HRGN* button_regions;  // one rectangle region per entry of button_rects
  int32_t button_count;
};

// Resource numbers of the skin.
enum : unsigned {
  background_bitmap_id = 102,
  highlight1_bitmap_id = 106,
  highlight0_bitmap_id = 107,
  strip_bitmap_id = 108,
  window_region_id = 104,
};

// The two eye buttons in window pixels (right and bottom exclusive): 0 plays
// the previous track, 1 the next. Each highlight is drawn at its left, top.
extern const RECT button_rects[2];

extern Skin skin;

// The whole program: returns 0 after Escape or a close request, 1 when the
// window cannot be created. Fatal start-up failures end the process inside.
int musicdisk_main();

// Shows `text` in a message box, then exits with code 1 through exit(), so
// atexit handlers and static destructors still run. Releases nothing first.
[[noreturn]] void fatal_error(const char* text);

// Steps of start-up, in the order musicdisk_main runs them.
void load_skin();
void get_bitmap_size(HBITMAP bitmap, int32_t* width, int32_t* height);

}  // namespace musicdisk

#endif
