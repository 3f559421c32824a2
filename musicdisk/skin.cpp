// skin.cpp - the skin from the program's resources.
#include "musicdisk/skin.h"

#include <cstdlib>

#include "musicdisk/startup.h"
#include "resources/disk_layout.h"

namespace musicdisk {

using namespace skin_layout;

// Static storage, so handles, sizes and button_count are zero until load_skin has run.
Skin skin;

static RECT rect_of(const Box& box) { return RECT{box.left, box.top, box.right, box.bottom}; }

// rect_of is not constexpr, so these may be filled during static initialisation; initialisers in
// other files must not rely on them.
const RECT button_rects[2] = {rect_of(disk_layout::BUTTONS[0]), rect_of(disk_layout::BUTTONS[1])};
// load_skin indexes button_rects up to BUTTON_COUNT, so a larger count would read past the two
// entries written out above.
static_assert(BUTTON_COUNT == 2, "one rectangle per button");

static const char BITMAP_MISSING_TEXT[] = "damn homo!";
static const char REGION_MISSING_TEXT[] = "rzr-member/lamer detected!";
static const char REGION_UNLOADABLE_TEXT[] = "eeeeek!";
static const char BITMAP_MISSING_REASON[] =
    "the program's resources are damaged: a skin bitmap cannot be loaded";
static const char REGION_MISSING_REASON[] =
    "the program's resources are damaged: the window outline is missing";
static const char REGION_UNLOADABLE_REASON[] =
    "the program's resources are damaged: the window outline cannot be loaded";

// The zeroed description makes a failed GetObjectA yield a size of 0 by 0.
void get_bitmap_size(HBITMAP bitmap, int32_t* width, int32_t* height) {
  BITMAP description = {};
  GetObjectA(bitmap, sizeof description, &description);
  *width = description.bmWidth;
  *height = description.bmHeight;
}

// Loads one bitmap and selects it into a memory context of its own.
static void load_skin_bitmap(unsigned id, HBITMAP* bitmap, HDC* dc) {
  *bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
  // fatal_error does not return, so a null bitmap never reaches SelectObject.
  if (!*bitmap) fatal_error(BITMAP_MISSING_TEXT, BITMAP_MISSING_REASON);
  *dc = CreateCompatibleDC(nullptr);
  // The bitmap stays selected, and GDI allows a bitmap in only one memory context at a time, so
  // drawing goes through this one.
  SelectObject(*dc, *bitmap);
}

static void load_window_region() {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(WINDOW_REGION_ID), WINDOW_REGION_TYPE);
  if (!found) fatal_error(REGION_MISSING_TEXT, REGION_MISSING_REASON);
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) fatal_error(REGION_UNLOADABLE_TEXT, REGION_UNLOADABLE_REASON);
  // The resource holds raw RGNDATA, and its whole size is the byte count; the null transform keeps
  // the coordinates unscaled.
  skin.window_region = ExtCreateRegion(nullptr, SizeofResource(module, found),
                                       static_cast<const RGNDATA*>(LockResource(loaded)));
  FreeResource(loaded);
}

void load_skin() {
  load_skin_bitmap(BACKGROUND_BITMAP_ID, &skin.background, &skin.background_dc);
  load_skin_bitmap(HIGHLIGHT0_BITMAP_ID, &skin.highlight0, &skin.highlight0_dc);
  load_skin_bitmap(HIGHLIGHT1_BITMAP_ID, &skin.highlight1, &skin.highlight1_dc);
  load_skin_bitmap(STRIP_BITMAP_ID, &skin.strip, &skin.strip_dc);
  get_bitmap_size(skin.strip, &skin.strip_width, &skin.strip_height);
  get_bitmap_size(skin.background, &skin.background_width, &skin.background_height);

  load_window_region();

  skin.button_count = BUTTON_COUNT;
  skin.button_regions = static_cast<HRGN*>(calloc(skin.button_count, sizeof(HRGN)));
  for (int i = 0; i < skin.button_count; i++) {
    const RECT& r = button_rects[i];
    // CreateRectRgn excludes right and bottom, as RECT does: left 10 and right 30 cover columns 10
    // to 29. Region i matches button_rects[i].
    skin.button_regions[i] = CreateRectRgn(r.left, r.top, r.right, r.bottom);
  }
}

}  // namespace musicdisk
