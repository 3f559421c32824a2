// user32_window.cpp - window classes, the shaped window, painting, the move
// loop, message boxes and screen metrics, on SDL's video.
//
// Each window keeps a backing store that BeginPaint's context draws into;
// EndPaint copies the painted part to SDL's window surface. Shaping uses
// SDL's shaped windows (X11). Where the driver cannot shape, the window stays
// a plain borderless rectangle and the region only filters input.
//
// HiDPI: on a screen the desktop scales (X11's Xft.dpi resource, or
// GDK_SCALE), the program keeps its own pixels and the screen shows each of
// them as a square of display_scale() by display_scale() pixels, copied with
// no smoothing, as Windows shows a program that knows nothing of DPI, but
// crisp. The outline, the input, the placement and the screen metrics are
// scaled with it, so the program sees the same window at every scale.
// Wayland compositors scale such windows themselves; there the scale stays 1.
#include "platform/win32/win32_internal.h"

#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#endif

struct Win32Cursor {
  int unused;
};

namespace {

struct WindowClass {
  std::string name;
  WNDCLASSA description;
};

std::vector<WindowClass> classes;
std::vector<Win32Window*> windows;
bool video_started;
bool video_failed;
bool said_cannot_shape;
Win32Cursor arrow_cursor;
int desktop_scale = 1;  // decided when the video starts
int forced_scale = 0;   // a test's choice, 0 for none

// Beyond this a window would not fit any screen sold today.
constexpr int MAX_SCALE = 4;
constexpr double BASE_DPI = 96.0;

const WindowClass* find_class(LPCSTR name) {
  if (!name) return nullptr;
  for (const WindowClass& c : classes) {
    if (strcasecmp(c.name.c_str(), name) == 0) return &c;
  }
  return nullptr;
}

RECT client_rect(const Win32Window* w) { return RECT{0, 0, w->width, w->height}; }

// GDK_SCALE: the whole number a user gives GTK's programs; as for GTK, it
// wins over the desktop's own setting.
int scale_from_gdk() {
  const char* text = SDL_getenv("GDK_SCALE");
  if (!text || !*text) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= MAX_SCALE ? static_cast<int>(value) : 0;
}

// Xft.dpi, which GNOME, KDE and xrdb set (192 at 200 %), rounded to the
// nearest whole factor with a half rounding down: 144 dpi (150 %) stays at
// 1 rather than making the window larger than the desktop's own.
int scale_from_xft_dpi() {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  int scale = 0;
  if (const char* resources = XResourceManagerString(display)) {
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    char* type = nullptr;
    XrmValue value = {};
    if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      double dpi = std::atof(value.addr);
      if (dpi > 0) scale = std::clamp(static_cast<int>(dpi / BASE_DPI + 0.49), 1, MAX_SCALE);
    }
    if (database) XrmDestroyDatabase(database);
  }
  XCloseDisplay(display);
  return scale;
#else
  return 0;
#endif
}

// The first window decides: a scale at which it would not fit on the screen
// is lowered until it does.
void fit_scale_to_screen(int width, int height) {
  SDL_Rect bounds;
  if (forced_scale || !windows.empty() || SDL_GetDisplayBounds(0, &bounds) != 0) return;
  while (desktop_scale > 1 &&
         (width * desktop_scale > bounds.w || height * desktop_scale > bounds.h))
    desktop_scale--;
}

// Each program pixel of `area` becomes a square of `scale` screen pixels.
void scale_up(SDL_Surface* from, const SDL_Rect& area, SDL_Surface* to, int scale) {
  if (from->format->format != to->format->format || to->format->BytesPerPixel != 4) {
    SDL_Rect target = {area.x * scale, area.y * scale, area.w * scale, area.h * scale};
    SDL_BlitScaled(from, &area, to, &target);  // nearest-neighbour in SDL 2
    return;
  }
  int rows = std::min(area.h, (to->h / scale) - area.y);
  int columns = std::min(area.w, (to->w / scale) - area.x);
  if (rows <= 0 || columns <= 0) return;
  size_t row_bytes = static_cast<size_t>(columns) * scale * 4;
  for (int row = 0; row < rows; row++) {
    const Uint32* source =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(from->pixels) +
                                        static_cast<size_t>(area.y + row) * from->pitch) +
        area.x;
    Uint8* first = static_cast<Uint8*>(to->pixels) +
                   static_cast<size_t>((area.y + row) * scale) * to->pitch +
                   static_cast<size_t>(area.x) * scale * 4;
    Uint32* out = reinterpret_cast<Uint32*>(first);
    for (int column = 0; column < columns; column++)
      for (int copy = 0; copy < scale; copy++) *out++ = source[column];
    for (int copy = 1; copy < scale; copy++)
      std::memcpy(first + static_cast<size_t>(copy) * to->pitch, first, row_bytes);
  }
}

bool driver_is(const char* name) { return std::strcmp(win32_sdl::video_driver(), name) == 0; }

// Opaque inside the region, transparent outside: SDL's X11 shaper binarises
// the alpha channel into the window's shape mask.
bool apply_shape(Win32Window* w) {
  int s = w->scale;
  SDL_Surface* mask =
      SDL_CreateRGBSurfaceWithFormat(0, w->width * s, w->height * s, 32, SDL_PIXELFORMAT_RGBA8888);
  if (!mask) return false;
  SDL_FillRect(mask, nullptr, SDL_MapRGBA(mask->format, 0, 0, 0, 0));
  Uint32 opaque = SDL_MapRGBA(mask->format, 255, 255, 255, 255);
  for (const RECT& r : w->region->rects) {
    SDL_Rect area = {r.left * s, r.top * s, (r.right - r.left) * s, (r.bottom - r.top) * s};
    SDL_FillRect(mask, &area, opaque);
  }
  SDL_WindowShapeMode mode;
  mode.mode = ShapeModeBinarizeAlpha;
  mode.parameters.binarizationCutoff = 128;
  bool shaped = SDL_SetWindowShape(w->sdl, mask, &mode) == 0;
  SDL_FreeSurface(mask);
  return shaped;
}

void say_cannot_shape() {
  if (said_cannot_shape) return;
  said_cannot_shape = true;
  fprintf(stderr,
          "win32: the \"%s\" video driver cannot shape windows; using a plain borderless window\n",
          win32_sdl::video_driver());
}

SDL_Window* create_sdl_window(LPCSTR title, int x, int y, int width, int height, bool* shaped) {
  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
  *shaped = false;
  if (driver_is("x11")) {
    SDL_Window* window = SDL_CreateShapedWindow(title ? title : "", x, y, width, height, flags);
    if (window) {
      *shaped = true;
      return window;
    }
  }
  say_cannot_shape();
  return SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
}

void destroy(Win32Window* w) {
  if (w->region) {
    w->region->owner = nullptr;
    DeleteObject(w->region);
  }
  SDL_FreeSurface(w->backing);
  SDL_DestroyWindow(w->sdl);
  delete w;
}

// SDL falls back to its off-screen and dummy drivers when no display can be
// reached, and the player would then run unseen until killed. Those drivers
// are used only when SDL_VIDEODRIVER names them (tests do); otherwise SDL
// tries just the drivers that show something, in its own order.
void choose_desktop_drivers() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char* name = SDL_GetVideoDriver(i);
    if (!name || !std::strcmp(name, "offscreen") || !std::strcmp(name, "dummy") ||
        !std::strcmp(name, "evdev"))  // the dummy driver with console input
      continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  // An empty list would let SDL choose freely again; a name no driver has
  // makes it fail as it should.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.empty() ? "none" : drivers.c_str());
}

// The pointer's place on the screen and the left button's state. X11 is
// asked directly: SDL's global mouse state goes stale when another client
// warps the pointer.
bool query_pointer(Win32Window* w, int* x, int* y, bool* pressed) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
  if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
    Window root = DefaultRootWindow(info.info.x11.display);
    Window root_return, child_return;
    int window_x, window_y;
    unsigned int mask;
    if (!XQueryPointer(info.info.x11.display, root, &root_return, &child_return, x, y, &window_x,
                       &window_y, &mask)) {
      return false;
    }
    *pressed = (mask & Button1Mask) != 0;
    return true;
  }
#endif
  (void)info;
  *pressed = (SDL_GetGlobalMouseState(x, y) & SDL_BUTTON_LMASK) != 0;
  return true;
}

void move_window(Win32Window* w, int x, int y) {
  w->x = x;
  w->y = y;
  SDL_SetWindowPosition(w->sdl, x, y);
}

// The window follows the pointer until the left button is released. Timers
// and paints still run meanwhile, as in Win32's own move loop; the mouse
// events of the drag are consumed by it.
void run_move_loop(Win32Window* w) {
  int start_x, start_y;
  bool pressed;
  if (!query_pointer(w, &start_x, &start_y, &pressed) || !pressed) return;
  LONG window_x = w->x, window_y = w->y;
  HWND handle = reinterpret_cast<HWND>(w);
  // A termination request ends the drag, as releasing the button would; the
  // close request then waits in the queue.
  while (pressed && !win32_sdl::termination_requested()) {
    int x, y;
    if (!query_pointer(w, &x, &y, &pressed)) break;
    if (window_x + x - start_x != w->x || window_y + y - start_y != w->y) {
      move_window(w, window_x + x - start_x, window_y + y - start_y);
    }
    win32_sdl::dispatch_paint_and_timers();
    if (!win32_sdl::window_from_handle(handle)) return;  // destroyed while moving
    SDL_Delay(10);
  }
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
}

enum class BoxResult { SHOWN, NOT_SHOWN, INTERRUPTED };

// SDL's box waits in waitpid() for a helper process of its own (or for
// zenity) and would outlast any signal. So the box is shown by a child
// process, and this thread waits in poll() for either its end or a
// termination request. The child leads a process group of its own, so that
// ending the group also ends SDL's helper, and it dies with this thread.
BoxResult show_box_in_child(SDL_Window* owner, const char* title, const char* body) {
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return BoxResult::NOT_SHOWN;
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    close(done[0]);
    close(done[1]);
    return BoxResult::NOT_SHOWN;
  }
  if (child == 0) {
    close(done[0]);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    char shown =
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, body, owner) == 0 ? 1 : 0;
    if (write(done[1], &shown, 1) < 0) _exit(1);
    _exit(0);  // nothing of the parent's may run here: no exit handlers
  }
  close(done[1]);
  setpgid(child, child);  // from this side too, so the group exists for kill()
  pollfd watched[2] = {{done[0], POLLIN, 0}, {win32_sdl::termination_fd(), POLLIN, 0}};
  BoxResult result = BoxResult::NOT_SHOWN;
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kill(-child, SIGKILL);
      break;
    }
    if (watched[1].revents) {
      kill(-child, SIGKILL);
      result = BoxResult::INTERRUPTED;
      break;
    }
    if (watched[0].revents) {
      char shown = 0;
      if (read(done[0], &shown, 1) == 1 && shown) result = BoxResult::SHOWN;
      break;
    }
  }
  close(done[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

namespace win32_sdl {

bool ensure_video() {
  if (video_started) return true;
  if (video_failed) return false;
  choose_desktop_drivers();
  // With GL framebuffers SDL silently recreates the X window when the
  // surface is first fetched, and the new window has lost its shape.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A close request arrives as the window's own event; SDL_QUIT is then left
  // to interrupt signals.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Before SDL opens the display: the server may go away while SDL sets up.
  watch_display_loss();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // Said once: every later call fails the same way.
    video_failed = true;
    fprintf(stderr, "win32: no display to show a window on (%s)\n", SDL_GetError());
    return false;
  }
  video_started = true;
  if (driver_is("x11")) {
    int gdk = scale_from_gdk();
    desktop_scale = gdk ? gdk : std::max(scale_from_xft_dpi(), 1);
  }
  if (!driver_is("x11") && !driver_is("wayland")) {
    fprintf(stderr, "win32: running on SDL's \"%s\" video driver\n", video_driver());
  }
  return true;
}

int display_scale() { return forced_scale ? forced_scale : desktop_scale; }

const char* video_driver() {
  const char* name = video_started ? SDL_GetCurrentVideoDriver() : nullptr;
  return name ? name : "";
}

Win32Window* window_from_handle(HWND window) {
  auto found = std::find(windows.begin(), windows.end(), reinterpret_cast<Win32Window*>(window));
  return found == windows.end() ? nullptr : *found;
}

Win32Window* window_from_sdl_id(Uint32 id) {
  for (Win32Window* w : windows) {
    if (SDL_GetWindowID(w->sdl) == id) return w;
  }
  return nullptr;
}

Win32Window* first_window_needing_paint() {
  for (Win32Window* w : windows) {
    if (w->invalid) return w;
  }
  return nullptr;
}

const std::vector<Win32Window*>& all_windows() { return windows; }

void present(Win32Window* w, const RECT& r) {
  RECT shown = intersect(r, client_rect(w));
  if (is_empty(shown)) return;
  SDL_Surface* screen = SDL_GetWindowSurface(w->sdl);
  if (!screen) return;
  SDL_Rect area = {shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top};
  SDL_Rect target = area;
  if (w->scale == 1) {
    SDL_BlitSurface(w->backing, &area, screen, &target);
  } else {
    scale_up(w->backing, area, screen, w->scale);
    target = SDL_Rect{area.x * w->scale, area.y * w->scale, area.w * w->scale, area.h * w->scale};
  }
  SDL_UpdateWindowSurfaceRects(w->sdl, &target, 1);
}

void set_forced_scale(int scale) { forced_scale = std::clamp(scale, 0, MAX_SCALE); }

void reset_windows() {
  while (!windows.empty()) DestroyWindow(reinterpret_cast<HWND>(windows.back()));
  classes.clear();
}

}  // namespace win32_sdl

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  return !instance && name == IDC_ARROW ? &arrow_cursor : nullptr;
}

WORD RegisterClassA(const WNDCLASSA* window_class) {
  if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc) return 0;
  if (find_class(window_class->lpszClassName)) return 0;
  classes.push_back(WindowClass{window_class->lpszClassName, *window_class});
  classes.back().description.lpszClassName = classes.back().name.c_str();
  return static_cast<WORD>(0xC000 + classes.size());
}

// WM_CREATE reaches the window procedure before this returns, while the
// window is still hidden; a WS_VISIBLE window is shown only afterwards, so
// it appears already shaped and placed.
HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND, HMENU, HINSTANCE, LPVOID) {
  const WindowClass* window_class = find_class(class_name);
  if (!window_class || width <= 0 || height <= 0 || !win32_sdl::ensure_video()) return nullptr;
  fit_scale_to_screen(width, height);
  Win32Window* w = new Win32Window{};
  w->proc = window_class->description.lpfnWndProc;
  w->background_brush = window_class->description.hbrBackground;
  w->scale = win32_sdl::display_scale();
  w->x = x * w->scale;
  w->y = y * w->scale;
  w->width = width;
  w->height = height;
  w->sdl =
      create_sdl_window(window_name, w->x, w->y, width * w->scale, height * w->scale, &w->shaped);
  w->backing = win32_sdl::create_surface(width, height);
  if (!w->sdl || !w->backing) {
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    SDL_FreeSurface(w->backing);
    delete w;
    return nullptr;
  }
  SDL_FillRect(w->backing, nullptr, SDL_MapRGB(w->backing->format, 0, 0, 0));
  w->dc = Win32Dc{w->backing, nullptr, w, client_rect(w)};
  windows.push_back(w);
  HWND handle = reinterpret_cast<HWND>(w);
  if (SendMessageA(handle, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (style & WS_VISIBLE) {
    InvalidateRect(handle, nullptr, 1);  // a window being shown is invalid, as on Win32
    SDL_ShowWindow(w->sdl);
    SDL_PumpEvents();
    // A shaped window is created far off screen and placed only when its
    // first shape arrives, and then only when neither coordinate is zero.
    SDL_SetWindowPosition(w->sdl, w->x, w->y);
  }
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w) return 0;
  SendMessageA(window, WM_DESTROY, 0, 0);
  windows.erase(std::find(windows.begin(), windows.end(), w));
  win32_sdl::forget_window_messages(window);
  destroy(w);
  return 1;
}

BOOL SetForegroundWindow(HWND window) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w) return 0;
  SDL_RaiseWindow(w->sdl);
  return 1;
}

// The region becomes the window's; the previous one is deleted. A null
// region gives the window back its whole rectangle.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w || (region && region->kind != GdiKind::REGION)) return 0;
  if (w->region && w->region != region) {
    w->region->owner = nullptr;
    DeleteObject(w->region);
  }
  w->region = region ? region : CreateRectRgn(0, 0, w->width, w->height);
  w->region->owner = w;
  if (w->shaped && !apply_shape(w)) {
    w->shaped = false;
    say_cannot_shape();
  }
  if (redraw) InvalidateRect(window, nullptr, 1);
  return 1;
}

// Moves the window; a change of size is not supported and fails.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int, int, UINT flags) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w || !(flags & SWP_NOSIZE)) return 0;
  move_window(w, x * w->scale, y * w->scale);
  return 1;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w) return 0;
  RECT r = win32_sdl::intersect(rect ? *rect : client_rect(w), client_rect(w));
  if (win32_sdl::is_empty(r)) return 1;
  if (w->invalid) {
    const RECT& old = w->invalid_rect;
    r = RECT{std::min(old.left, r.left), std::min(old.top, r.top), std::max(old.right, r.right),
             std::max(old.bottom, r.bottom)};
  }
  w->invalid = true;
  w->invalid_rect = r;
  if (erase) w->erase_pending = true;
  return 1;
}

// Validates the window and clips its context to what was invalid. When an
// invalidation asked for erasing, WM_ERASEBKGND goes to the window first;
// its default handling fills with the class's brush.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w || !paint) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = &w->dc;
  paint->rcPaint = w->invalid ? w->invalid_rect : RECT{0, 0, 0, 0};
  w->dc.clip = paint->rcPaint;
  w->invalid = false;
  bool erase = w->erase_pending;
  w->erase_pending = false;
  if (erase)
    paint->fErase = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&w->dc), 0) == 0;
  return &w->dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w || !paint) return 0;
  win32_sdl::present(w, paint->rcPaint);
  w->dc.clip = client_rect(w);
  return 1;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  if (!w) return 0;
  switch (message) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      HBRUSH brush = w->background_brush;
      if (!dc || !brush || brush->kind != GdiKind::BRUSH) return 0;
      win32_sdl::fill_rect(dc->target, dc->clip, brush->red, brush->green, brush->blue);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wparam == HTCAPTION) run_move_loop(w);
      return 0;
    default:
      return 0;
  }
}

int GetSystemMetrics(int index) {
  SDL_Rect bounds;
  if ((index != SM_CXSCREEN && index != SM_CYSCREEN) || !win32_sdl::ensure_video() ||
      SDL_GetDisplayBounds(0, &bounds) != 0) {
    return 0;
  }
  // In the program's pixels, so that it centres its window as at 96 dpi.
  return (index == SM_CXSCREEN ? bounds.w : bounds.h) / win32_sdl::display_scale();
}

// A real, modal box on a desktop driver; elsewhere (offscreen, no display)
// the text goes to standard error, so nothing waits for a click no one can
// make. A termination request takes the box down (or keeps it from being
// shown): the text then goes to standard error too, and the result is 0.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT) {
  const int IDOK = 1;
  const char* title = caption ? caption : "Error";
  const char* body = text ? text : "";
  BoxResult result = BoxResult::NOT_SHOWN;
  if (win32_sdl::termination_requested()) {
    result = BoxResult::INTERRUPTED;
  } else if (win32_sdl::ensure_video() && (driver_is("x11") || driver_is("wayland"))) {
    Win32Window* w = win32_sdl::window_from_handle(owner);
    result = show_box_in_child(w ? w->sdl : nullptr, title, body);
  }
  if (result == BoxResult::SHOWN) return IDOK;
  fprintf(stderr, "%s: %s\n", title, body);
  return result == BoxResult::INTERRUPTED ? 0 : IDOK;
}
