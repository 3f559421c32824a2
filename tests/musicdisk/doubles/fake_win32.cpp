// fake_win32.cpp - see fake_win32.h.
#include "fake_win32.h"

#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "resources/skin_layout.h"

namespace fake_win32 {

// Every handle is a small number; its object says what it stands for.
struct Object {
  // 0 for a region and for a context with nothing selected into it.
  unsigned bitmap_id;  // a bitmap, or the bitmap selected into a context
  // All zero for bitmaps and contexts, so PtInRegion finds no point inside them.
  RECT rect;           // a rectangle region
};

static std::vector<std::string> log;
// Entries stay until reset, since DeleteObject and DeleteDC do not erase them; a handle is
// therefore not given out twice within a test.
static std::map<uintptr_t, Object> objects;
static uintptr_t next_handle;
static bool echo;
static unsigned missing_bitmap;
static bool region_missing, region_unloadable, register_fails, create_fails;
static int screen_width, screen_height;
static std::deque<MSG> queue;
static bool quit_posted;
static std::function<void()> destroy_hook;
static WNDCLASSA registered;
static HWND the_window;
static unsigned char region_data[10096];

// Fixed handles, all below 0x100 where new_object starts counting, so they cannot collide with a
// key it puts in the map.
static const uintptr_t ARROW_CURSOR = 0xA0, BLACK_BRUSH_HANDLE = 0xB0, WINDOW_DC = 0xD0;
static const uintptr_t REGION_RESOURCE = 0xE0, REGION_LOADED = 0xE1, RESOURCE_REGION = 0xE2;

// Must run before a test uses the layer: until then next_handle is 0, so the first object made
// would get a null handle and look like a failed call, and the screen would measure 0 by 0.
void reset() {
  log.clear();
  objects.clear();
  next_handle = 0x100;
  echo = false;
  missing_bitmap = 0;
  region_missing = region_unloadable = register_fails = create_fails = false;
  screen_width = 1024;
  screen_height = 768;
  queue.clear();
  quit_posted = false;
  destroy_hook = nullptr;
  registered = WNDCLASSA{};
  the_window = nullptr;
}

static void record(const std::string& call) {
  log.push_back(call);
  // Written at once as well as kept, because the log in memory is lost when a death test's process
  // ends.
  if (echo) fprintf(stderr, "%s\n", call.c_str());
}

std::vector<std::string> calls() { return log; }

std::vector<std::string> calls_starting(const std::vector<std::string>& prefixes) {
  std::vector<std::string> found;
  for (const std::string& call : log)
    for (const std::string& prefix : prefixes)
      if (call.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(call);
        // A call that matches two prefixes is listed once.
        break;
      }
  return found;
}

// Matches by prefix, so "LoadBitmapA 10" also counts "LoadBitmapA 102".
int count_calls(const std::string& prefix) {
  return static_cast<int>(calls_starting({prefix}).size());
}
void clear_calls() { log.clear(); }
void set_echo(bool on) { echo = on; }
void set_missing_bitmap(unsigned id) { missing_bitmap = id; }
void set_region_missing(bool missing) { region_missing = missing; }
void set_region_unloadable(bool unloadable) { region_unloadable = unloadable; }
void set_register_fails(bool fails) { register_fails = fails; }
void set_create_fails(bool fails) { create_fails = fails; }
void set_screen(int width, int height) {
  screen_width = width;
  screen_height = height;
}
void post(UINT message, WPARAM wparam, LPARAM lparam) {
  // Takes the window as it is now: a message posted before CreateWindowExA carries a null window
  // handle.
  queue.push_back(MSG{the_window, message, wparam, lparam, 0, {0, 0}});
}
void on_destroy_window(std::function<void()> hook) { destroy_hook = std::move(hook); }
HWND window() { return the_window; }

static uintptr_t id_of(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

static HGDIOBJ new_object(const Object& object) {
  uintptr_t handle = next_handle++;
  objects[handle] = object;
  return reinterpret_cast<HGDIOBJ>(handle);
}

// A context or bitmap is named by its bitmap's resource number.
static unsigned bitmap_of(const void* handle) {
  auto it = objects.find(id_of(handle));
  // Null and the fixed handles are not in the map and give 0.
  return it == objects.end() ? 0 : it->second.bitmap_id;
}

static std::string text(long long value) { return std::to_string(value); }

}  // namespace fake_win32

using namespace fake_win32;
using namespace skin_layout;

HMODULE GetModuleHandleA(LPCSTR) { return reinterpret_cast<HMODULE>(0x400000); }
DWORD GetTickCount() { return 0; }

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
  // The name is logged as the number held in the pointer, but the type is appended as text and so
  // must be a real string.
  record("FindResourceA " + text(id_of(name)) + " " + type);
  return region_missing ? nullptr : reinterpret_cast<HRSRC>(REGION_RESOURCE);
}
HGLOBAL LoadResource(HMODULE, HRSRC) {
  record("LoadResource");
  // Fails separately from FindResourceA, so that a test can reach the case of a resource that is
  // found but does not load.
  return region_unloadable ? nullptr : reinterpret_cast<HGLOBAL>(REGION_LOADED);
}
// The same buffer each time; ExtCreateRegion compares its data pointer with this address.
LPVOID LockResource(HGLOBAL) { return region_data; }
DWORD SizeofResource(HMODULE, HRSRC) { return sizeof region_data; }
BOOL FreeResource(HGLOBAL) {
  record("FreeResource");
  // Zero is success for this call, unlike most of its neighbours.
  return 0;
}

HBITMAP LoadBitmapA(HINSTANCE, LPCSTR name) {
  unsigned id = static_cast<unsigned>(id_of(name));
  record("LoadBitmapA " + text(id));
  // Checked after logging, so a failed load still shows among the calls.
  if (id == missing_bitmap) return nullptr;
  return new_object(Object{id, {}});
}
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(ARROW_CURSOR) : nullptr;
}

int MessageBoxA(HWND owner, LPCSTR message, LPCSTR caption, UINT type) {
  bool plain = !owner && !caption && type == MB_OK;
  record(std::string(plain ? "MessageBoxA " : "MessageBoxA(not plain) ") + message);
  return 1;
}

WORD RegisterClassA(const WNDCLASSA* c) {
  record(
      std::string("RegisterClassA ") + c->lpszClassName + " style " + text(c->style) +
      (c->hCursor == reinterpret_cast<HCURSOR>(ARROW_CURSOR) ? " arrow" : " no-arrow") +
      (c->hbrBackground == reinterpret_cast<HBRUSH>(BLACK_BRUSH_HANDLE) ? " black" : " not-black") +
      " extra " + text(c->cbClsExtra) + "," + text(c->cbWndExtra) +
      (c->hIcon || c->lpszMenuName ? " icon-or-menu" : ""));
  if (register_fails) return 0;
  // Kept only on success; after a failed registration CreateWindowExA finds no window procedure
  // and returns null.
  registered = *c;
  return 1;
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE,
                     LPVOID param) {
  record("CreateWindowExA " + text(ex_style) + " " + class_name + " \"" + window_name + "\" " +
         text(style) + " " + text(x) + "," + text(y) + " " + text(width) + "x" + text(height) +
         (parent || menu || param ? " with-parent-menu-or-param" : ""));
  if (create_fails || !registered.lpfnWndProc) return nullptr;
  // Set before WM_CREATE is delivered, so that window() and post already work inside the handler.
  // A handler that returns -1 refuses the window, and the handle goes back to null.
  the_window = reinterpret_cast<HWND>(0x1000);
  if (registered.lpfnWndProc(the_window, WM_CREATE, 0, 0) == -1) the_window = nullptr;
  return the_window;
}

// Sends no WM_DESTROY and leaves the_window set; the hook is where a test can deliver that message
// itself.
BOOL DestroyWindow(HWND) {
  if (destroy_hook) destroy_hook();
  record("DestroyWindow");
  return 1;
}

BOOL SetForegroundWindow(HWND) {
  record("SetForegroundWindow");
  return 1;
}

int SetWindowRgn(HWND, HRGN region, BOOL redraw) {
  // "outline" means the region came from ExtCreateRegion; one from CreateRectRgn is logged as
  // "other".
  record(std::string("SetWindowRgn ") + (id_of(region) == RESOURCE_REGION ? "outline" : "other") +
         " " + text(redraw));
  return 1;
}

BOOL SetWindowPos(HWND, HWND after, int x, int y, int, int, UINT flags) {
  record("SetWindowPos " + text(x) + "," + text(y) + " flags " + text(flags) +
         (after ? " after" : ""));
  return 1;
}

BOOL InvalidateRect(HWND, const RECT* rect, BOOL erase) {
  record(std::string("InvalidateRect ") + (rect ? "part " : "") + "erase=" + text(erase));
  return 1;
}

int GetSystemMetrics(int index) {
  return index == SM_CXSCREEN ? screen_width : index == SM_CYSCREEN ? screen_height : 0;
}

// The timer does not fire by itself: a test posts the timer messages it wants.
UINT_PTR SetTimer(HWND, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  record("SetTimer " + text(id) + " " + text(elapse_ms) + (proc ? " proc" : ""));
  return 1;
}

BOOL GetMessageA(MSG* msg, HWND, UINT, UINT) {
  // An empty queue ends the message loop instead of blocking it, so a scripted test finishes. Once
  // quit is posted, messages still queued are not delivered.
  if (quit_posted || queue.empty()) return 0;
  *msg = queue.front();
  queue.pop_front();
  return 1;
}
BOOL TranslateMessage(const MSG*) { return 0; }
// Needs a class registered first, as it calls that class's window procedure directly.
LRESULT DispatchMessageA(const MSG* msg) {
  return registered.lpfnWndProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only logged; the window procedure is not entered.
  record("SendMessageA " + text(message) + " " + text(wparam) + " " + text(lparam));
  return 0;
}
BOOL PostMessageA(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  // Joins the same queue as the test's own messages, behind those already waiting.
  post(message, wparam, lparam);
  return 1;
}

LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) {
  record("DefWindowProcA " + text(message));
  // Not 0, so a window procedure that passes this result on can be told from one that returns 0
  // itself.
  return 0x5EED;
}

void PostQuitMessage(int exit_code) {
  record("PostQuitMessage " + text(exit_code));
  quit_posted = true;
}

HDC BeginPaint(HWND, PAINTSTRUCT* paint) {
  record("BeginPaint");
  *paint = PAINTSTRUCT{};
  paint->hdc = reinterpret_cast<HDC>(WINDOW_DC);
  return paint->hdc;
}
BOOL EndPaint(HWND, const PAINTSTRUCT*) {
  record("EndPaint");
  return 1;
}

HDC CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(new_object(Object{0, {}})); }
BOOL DeleteDC(HDC dc) {
  // Logs the bitmap still selected at this moment, or 0 if there is none.
  record("DeleteDC " + text(bitmap_of(dc)));
  return 1;
}
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  // Copies the bitmap's number into the context, which is how BitBlt can name its source: load
  // 102, select it, and the blit logs "from 102". The null returned below is no real previous
  // object; selecting it back sets the number to 0.
  objects[id_of(dc)].bitmap_id = bitmap_of(object);
  return nullptr;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  static const struct {
    unsigned id;
    LONG width, height;
  } sizes[] = {
      {BACKGROUND_BITMAP_ID, BACKGROUND_WIDTH, BACKGROUND_HEIGHT},
      {HIGHLIGHT1_BITMAP_ID, HIGHLIGHT1_WIDTH, HIGHLIGHT1_HEIGHT},
      {HIGHLIGHT0_BITMAP_ID, HIGHLIGHT0_WIDTH, HIGHLIGHT0_HEIGHT},
      {STRIP_BITMAP_ID, STRIP_WIDTH, STRIP_HEIGHT},
  };
  // Any size but that of a BITMAP fails and leaves the output untouched.
  if (size != static_cast<int>(sizeof(BITMAP))) return 0;
  for (const auto& s : sizes) {
    // Sizes go by resource number, so a bitmap whose number is not in the table gets 0, as an
    // unknown handle does.
    if (s.id != bitmap_of(object)) continue;
    BITMAP* b = static_cast<BITMAP*>(out);
    *b = BITMAP{};
    b->bmWidth = s.width;
    b->bmHeight = s.height;
    return size;
  }
  return 0;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  // The endings appear only for a target other than the window's context or a raster operation
  // other than SRCCOPY, so an ordinary blit logs as a short line.
  record("BitBlt " + text(x) + "," + text(y) + " " + text(width) + "x" + text(height) + " from " +
         text(bitmap_of(src)) + " at " + text(src_x) + "," + text(src_y) +
         (id_of(dest) == WINDOW_DC ? "" : " to-elsewhere") +
         (rop == SRCCOPY ? "" : " not-srccopy"));
  return 1;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  record("CreateRectRgn " + text(left) + "," + text(top) + "," + text(right) + "," + text(bottom));
  return new_object(Object{0, {left, top, right, bottom}});
}
HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data) {
  record("ExtCreateRegion " + text(size) + (transform ? " transformed" : "") +
         (reinterpret_cast<const void*>(data) == region_data ? "" : " other-data"));
  // This handle has no entry in the map, so PtInRegion answers 0 for it at every point.
  return reinterpret_cast<HRGN>(RESOURCE_REGION);
}
BOOL PtInRegion(HRGN region, int x, int y) {
  auto it = objects.find(id_of(region));
  if (it == objects.end()) return 0;
  const RECT& r = it->second.rect;
  // Left and top are inside, right and bottom are not: a region from 10 to 20 holds 10 and 19 but
  // not 20.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
BOOL DeleteObject(HGDIOBJ) { return 1; }
HGDIOBJ GetStockObject(int index) {
  return index == BLACK_BRUSH ? reinterpret_cast<HGDIOBJ>(BLACK_BRUSH_HANDLE) : nullptr;
}
