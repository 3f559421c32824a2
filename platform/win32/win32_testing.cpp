// win32_testing.cpp - the test hooks that reach into windows and the queue,
// and the resource table of tests: the program's, or a copy of it with
// entries taken away (in place of resource_entries.cpp, chosen at link time).
#include "platform/win32/win32_testing.h"

#include "platform/win32/win32_internal.h"
#include "resources/resource_table.h"

namespace {

// Empty while the lookups see the program's own table.
std::vector<resources::Entry> altered_entries;
// Chooses the table the lookups see. An empty copy can't mean "unaltered", because dropping the
// last entry empties it too.
bool altered = false;

}  // namespace

namespace win32_sdl {

// The pointer into the copy holds only until the next change: erasing moves later entries down,
// and restoring clears them all.
const resources::Entry* resource_entries(unsigned& count) {
  if (!altered) {
    count = resources::table_count;
    return resources::table;
  }
  count = static_cast<unsigned>(altered_entries.size());
  return altered_entries.data();
}

}  // namespace win32_sdl

namespace win32_testing {

static void alter_entry(unsigned id, LPCSTR type, bool drop) {
  // The program's table is copied only on the first change, so changes add up: dropping one entry
  // and then breaking another leaves both in force.
  if (!altered) altered_entries.assign(resources::table, resources::table + resources::table_count);
  altered = true;
  for (size_t i = 0; i < altered_entries.size(); i++) {
    // Both id and type must match, as entries of different types may share an id.
    if (altered_entries[i].id != id || !win32_sdl::type_matches(altered_entries[i], type)) continue;
    if (drop) {
      altered_entries.erase(altered_entries.begin() + static_cast<long>(i));
    } else {
      altered_entries[i].bytes = nullptr;
    }
    // Only the first match is changed. Leaving here also means the loop never goes on with indexes
    // that the erase has shifted.
    break;
  }
}

void drop_resource(unsigned id, LPCSTR type) { alter_entry(id, type, true); }
void break_resource(unsigned id, LPCSTR type) { alter_entry(id, type, false); }

void restore_resources() {
  altered = false;
  altered_entries.clear();
}

namespace {

// SDL numbers its windows from 1, so the 0 for an unknown handle names no window in the injected
// event.
Uint32 sdl_id(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  return w ? SDL_GetWindowID(w->sdl) : 0;
}

}  // namespace

// Windows go first, so that messages left by their destruction are cleared after them, and SDL's
// own queue is emptied last. Altered resources stay until restore_resources.
void reset() {
  win32_sdl::reset_windows();
  win32_sdl::reset_messages();
  win32_sdl::reset_termination();
  win32_sdl::set_forced_scale(0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

int dispatch_ready(std::vector<UINT>* seen) {
  int count = 0;
  MSG msg;
  // Messages posted by a handler are picked up in the same call, so a handler that posts anew each
  // time keeps this loop running.
  while (win32_sdl::fetch_message(&msg, false)) {
    count++;
    if (seen) seen->push_back(msg.message);
    // The quit message is already counted and recorded here, though it is not dispatched.
    if (msg.message == WM_QUIT) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return count;
}

void inject_mouse_move(HWND window, int x, int y) {
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = sdl_id(window);
  event.motion.x = x;
  event.motion.y = y;
  SDL_PushEvent(&event);
}

void inject_left_button(HWND window, int x, int y, bool down) {
  SDL_Event event = {};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = sdl_id(window);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.x = x;
  event.button.y = y;
  SDL_PushEvent(&event);
}

void inject_key(HWND window, int sdl_keycode, bool down) {
  SDL_Event event = {};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = sdl_id(window);
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = sdl_keycode;
  // The scancode follows from the keycode through SDL's current keyboard layout, so the two agree
  // as in a real key event.
  event.key.keysym.scancode = SDL_GetScancodeFromKey(sdl_keycode);
  SDL_PushEvent(&event);
}

void inject_close_request(HWND window) {
  SDL_Event event = {};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = sdl_id(window);
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&event);
}

void set_display_scale(int scale) { win32_sdl::set_forced_scale(scale); }

uint32_t screen_pixel(HWND window, int x, int y) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  SDL_Surface* screen = w ? SDL_GetWindowSurface(w->sdl) : nullptr;
  if (!screen || x < 0 || y < 0 || x >= screen->w || y >= screen->h) return 0;
  // Zeroed first, because a screen format with fewer than 4 bytes per pixel fills only part of it.
  Uint32 pixel = 0;
  const Uint8* at = static_cast<const Uint8*>(screen->pixels) +
                    static_cast<size_t>(y) * screen->pitch + x * screen->format->BytesPerPixel;
  SDL_memcpy(&pixel, at, screen->format->BytesPerPixel);
  Uint8 red, green, blue;
  SDL_GetRGB(pixel, screen->format, &red, &green, &blue);
  // Red 0x12, green 0x34 and blue 0x56 give 0x123456, whatever the screen's own channel order.
  return (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
}

uint32_t window_pixel(HWND window, int x, int y) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  // The limits are in the program's pixels, unlike screen_pixel's. Outside them, or without a
  // window, the result is 0, the same as black.
  if (!w || x < 0 || y < 0 || x >= w->width || y >= w->height) return 0;
  const Uint8* row =
      static_cast<const Uint8*>(w->backing->pixels) + static_cast<size_t>(y) * w->backing->pitch;
  Uint32 pixel;
  // The backing store has 4 bytes per pixel, so x = 3 starts 12 bytes into the row. Rows are
  // stepped by pitch, which may exceed width * 4.
  SDL_memcpy(&pixel, row + x * 4, 4);
  Uint8 red, green, blue;
  SDL_GetRGB(pixel, w->backing->format, &red, &green, &blue);
  return (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
}

// An unknown handle gives 0,0, which a window in the screen's corner gives as well.
POINT window_position(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  return w ? POINT{w->x, w->y} : POINT{0, 0};
}

bool window_is_shaped(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  return w && w->shaped;
}

SDL_Window* sdl_window(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  return w ? w->sdl : nullptr;
}

}  // namespace win32_testing
