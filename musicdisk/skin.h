// skin.h - the player's skin: four bitmaps, the window outline and the two
// eye buttons, loaded once from the program's resources before the window
// exists and only read afterwards. Where the buttons and the scroller lie is
// in resources/disk_layout.h.
#ifndef MUSICDISK_SKIN_H
#define MUSICDISK_SKIN_H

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

// The two eye buttons in window pixels (right and bottom exclusive): 0 plays
// the previous track, 1 the next. Each highlight is drawn at its left, top.
extern const RECT button_rects[2];

extern Skin skin;

// Loads the bitmaps, their sizes, the outline and the button regions. A
// missing bitmap or outline ends the process through fatal_error.
void load_skin();
void get_bitmap_size(HBITMAP bitmap, int32_t* width, int32_t* height);

}  // namespace musicdisk

#endif
