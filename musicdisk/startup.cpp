// startup.cpp - start-up, skin loading, message loop and shutdown.
#include "musicdisk/startup.h"

#include <cstdlib>

#include "musicdisk/playback.h"
#include "musicdisk/player_window.h"
#include "musicdisk/playlist.h"

namespace musicdisk {

Skin skin;

const RECT button_rects[2] = {
    {134, 59, 150, 77},  // previous: the yellow eye on the left
    {175, 62, 187, 78},  // next: the red eye on the right
};

static const char bitmap_missing_text[] = "damn homo!";
static const char region_missing_text[] = "rzr-member/lamer detected!";
static const char region_unloadable_text[] = "eeeeek!";
static const char no_audio_text[] = "your soundcard suck!";
static const char no_window_text[] = "you suck";

void fatal_error(const char* text) {
  MessageBoxA(nullptr, text, nullptr, MB_OK);
  exit(1);
}

void get_bitmap_size(HBITMAP bitmap, int32_t* width, int32_t* height) {
  BITMAP description = {};
  GetObjectA(bitmap, sizeof description, &description);
  *width = description.bmWidth;
  *height = description.bmHeight;
}

// Loads one bitmap and selects it into a memory context of its own.
static void load_skin_bitmap(unsigned id, HBITMAP* bitmap, HDC* dc) {
  *bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
  if (!*bitmap) fatal_error(bitmap_missing_text);
  *dc = CreateCompatibleDC(nullptr);
  SelectObject(*dc, *bitmap);
}

static void load_window_region() {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(window_region_id), "BINARY");
  if (!found) fatal_error(region_missing_text);
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) fatal_error(region_unloadable_text);
  skin.window_region = ExtCreateRegion(nullptr, SizeofResource(module, found),
                                       static_cast<const RGNDATA*>(LockResource(loaded)));
  FreeResource(loaded);
}

void load_skin() {
  load_skin_bitmap(background_bitmap_id, &skin.background, &skin.background_dc);
  load_skin_bitmap(highlight0_bitmap_id, &skin.highlight0, &skin.highlight0_dc);
  load_skin_bitmap(highlight1_bitmap_id, &skin.highlight1, &skin.highlight1_dc);
  load_skin_bitmap(strip_bitmap_id, &skin.strip, &skin.strip_dc);
  get_bitmap_size(skin.strip, &skin.strip_width, &skin.strip_height);
  get_bitmap_size(skin.background, &skin.background_width, &skin.background_height);

  load_window_region();

  skin.button_count = 2;
  skin.button_regions = static_cast<HRGN*>(calloc(skin.button_count, sizeof(HRGN)));
  for (int i = 0; i < skin.button_count; i++) {
    const RECT& r = button_rects[i];
    skin.button_regions[i] = CreateRectRgn(r.left, r.top, r.right, r.bottom);
  }
}

static void run_message_loop() {
  MSG message;
  // A fetch error (-1) ends the loop as the quit message does, rather than
  // dispatching a message that was never filled in.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

int musicdisk_main() {
  load_skin();
  if (!playback_init(playlist_names, playlist_count)) fatal_error(no_audio_text);
  if (!create_player_window(skin.background_width, skin.background_height)) {
    // Without a window nothing could ever end the loop: stop here, with the
    // audio output closed properly.
    MessageBoxA(nullptr, no_window_text, nullptr, MB_OK);
    playback_shutdown();
    return 1;
  }
  play_track();
  run_message_loop();

  playback_shutdown();
  DestroyWindow(player_window_state().player_window);
  DeleteDC(skin.background_dc);
  return 0;
}

}  // namespace musicdisk
