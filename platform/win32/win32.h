// win32.h - the Win32 USER32/GDI32/KERNEL32 functions the player uses, on SDL2.
//
// Declarations are this project's own; names, argument orders, constants and
// message semantics follow Win32 so the player reads like the Windows program
// it mirrors. Only what the player needs exists. Handles are opaque pointers
// owned by this layer. Everything runs on the one thread that created the
// first window, except PostQuitMessage/PostMessageA-style posting, which may
// come from any thread.
//
// Limits, candidly:
// - Shaped windows need SDL's X11 driver. Elsewhere (offscreen, Wayland) the
//   window is a plain borderless rectangle, said once on standard error, and
//   the region only filters mouse input.
// - The invalid part of a window is kept as one bounding rectangle, so
//   BeginPaint's clip may be larger than the union of what was invalidated.
// - GetMessageA takes no filters (pass none); TranslateMessage makes no
//   WM_CHAR; SetWindowPos only moves (SWP_NOSIZE is required); ExtCreateRegion
//   takes no transformation and expects rectangles in GDI's band order.
// - Bitmaps are held in 32-bit pixels whatever their resource stored, and
//   GetObjectA reports them so; BitBlt knows only SRCCOPY.
// - On X11 a HiDPI desktop (GDK_SCALE, else the Xft.dpi resource) makes the
//   layer show every program pixel as a whole-number square of screen
//   pixels; the program's sizes, coordinates and GetSystemMetrics stay in its
//   own pixels, window positions on the screen are in the screen's.
// - MessageBoxA shows a real box on x11 and wayland (from a child process, so
//   that a termination signal can take it down); on any other driver, or when
//   the box cannot be shown, it prints "caption: text" to standard error and
//   returns at once.
// - When the X display is lost, the process ends at once with status 1 (one
//   line on standard error), without exit handlers or static destructors.
#ifndef PLATFORM_WIN32_WIN32_H
#define PLATFORM_WIN32_WIN32_H

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef const char* LPCSTR;
typedef void* LPVOID;

typedef struct Win32Window* HWND;
typedef struct Win32Module* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct Win32Dc* HDC;
typedef struct Win32GdiObject* HGDIOBJ;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HRGN;
typedef HGDIOBJ HBRUSH;
typedef struct Win32Cursor* HCURSOR;
typedef struct Win32Icon* HICON;
typedef struct Win32Menu* HMENU;
typedef struct Win32Resource* HRSRC;
typedef struct Win32LoadedResource* HGLOBAL;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x, y;
};
struct RECT {
  LONG left, top, right, bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct RGNDATAHEADER {
  DWORD dwSize;
  DWORD iType;
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};

struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
};

struct XFORM {
  float eM11, eM12, eM21, eM22, eDx, eDy;
};

// Resource names and types are either strings or small integers.
inline LPCSTR MAKEINTRESOURCEA(unsigned id) {
  return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id));
}

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_APP = 0x8000;  // the first of the messages a program defines for itself

constexpr WPARAM HTCAPTION = 2;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Class and window styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOZORDER = 0x0004;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

constexpr int BLACK_BRUSH = 4;
constexpr DWORD SRCCOPY = 0x00CC0020u;
constexpr UINT MB_OK = 0x00000000u;
constexpr DWORD RDH_RECTANGLES = 1;
inline LPCSTR IDC_ARROW_NAME() { return MAKEINTRESOURCEA(32512); }
#define IDC_ARROW IDC_ARROW_NAME()

// Not Win32: a POSIX process hears the end of its session as SIGTERM (or
// SIGINT from a terminal). After this call the first of them becomes what a
// Win32 program gets when its session ends: at the next fetch, WM_CLOSE to
// every window of the thread, or the quit message (code 0) when there is
// none; a move loop ends; a message box that is up goes away, and
// MessageBoxA returns 0 (and shows no box from then on). A second signal ends
// the process at once, by the signal's default action. A signal ignored when
// this is called (a shell's background command and SIGINT) stays ignored.
// Call it first, before
// anything starts SDL (the audio library included), so that SDL keeps its own
// handlers out. Returns 1, or 0 when its pipes cannot be made.
BOOL HandleTerminationSignals();

// KERNEL32
HMODULE GetModuleHandleA(LPCSTR module_name);
DWORD GetTickCount();
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);

// USER32
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
WORD RegisterClassA(const WNDCLASSA* window_class);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND window);
// Raises the window above the others and asks for the input focus; the
// window manager may refuse the focus, as Windows' own rules may.
BOOL SetForegroundWindow(HWND window);
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
int GetSystemMetrics(int index);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL GetMessageA(MSG* msg, HWND window, UINT filter_min, UINT filter_max);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// GDI32
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID out);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);

// Message parameter helpers, as Win32's macros read them.
inline int GET_X_LPARAM(LPARAM lp) {
  return static_cast<int16_t>(static_cast<uint16_t>(lp & 0xFFFF));
}
inline int GET_Y_LPARAM(LPARAM lp) {
  return static_cast<int16_t>(static_cast<uint16_t>((lp >> 16) & 0xFFFF));
}
inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(lo))) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

#endif
