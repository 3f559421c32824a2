// win32_bench - what the player's window costs on this layer.
//
//   FirstStartUp   SDL's video, the four skin bitmaps, the outline, the window
//                  and its first paint, once, as the program does it
//   StartUp        the same again with SDL already running
//   PaintFrame     one whole frame: background, a highlight, the strip
//   IdleScroller   a 100 ms timer that repaints, as a share of one core
//
// Runs on whatever video driver SDL picks (x11 with DISPLAY set).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"
#include "resources/skin_layout.h"

namespace {

using namespace skin_layout;

// The bitmaps stand in the order of the ids in load_skin. Index 2, the second highlight, is loaded
// but gets no device context, as the paint code draws only the first.
struct Skin {
  HBITMAP bitmaps[4];
  HDC background, highlight, strip;
  HRGN outline;
};

Skin skin;
// Grows with each timer message and is not reset between benchmarks; the paint code wraps it to
// the strip's height.
int scroll_offset;

// The bitmap stays selected in the returned context, so the caller must delete the context before
// the bitmap.
HDC select_new(HBITMAP bitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  return dc;
}

// Must run before open_window, because skin_proc uses the outline during WM_CREATE and the
// contexts during WM_PAINT.
void load_skin() {
  HMODULE module = GetModuleHandleA(nullptr);
  const unsigned ids[] = {BACKGROUND_BITMAP_ID, HIGHLIGHT0_BITMAP_ID, HIGHLIGHT1_BITMAP_ID,
                          STRIP_BITMAP_ID};
  for (int i = 0; i < 4; i++) skin.bitmaps[i] = LoadBitmapA(module, MAKEINTRESOURCEA(ids[i]));
  skin.background = select_new(skin.bitmaps[0]);
  skin.highlight = select_new(skin.bitmaps[1]);
  skin.strip = select_new(skin.bitmaps[3]);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(WINDOW_REGION_ID), WINDOW_REGION_TYPE);
  skin.outline =
      ExtCreateRegion(nullptr, SizeofResource(module, found),
                      static_cast<const RGNDATA*>(LockResource(LoadResource(module, found))));
}

// Contexts go first, since a bitmap still selected into one cannot be deleted under Win32 rules.
// The outline is left out because the window owns it after SetWindowRgn.
void release_skin() {
  DeleteDC(skin.background);
  DeleteDC(skin.highlight);
  DeleteDC(skin.strip);
  for (HBITMAP b : skin.bitmaps) DeleteObject(b);
}

LRESULT skin_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      SetWindowRgn(window, skin.outline, 1);
      return 0;
    case WM_TIMER:
      scroll_offset++;
      // A null rectangle marks the whole client area; the 0 skips erasing, as the background
      // bitmap is drawn over it anyway.
      InvalidateRect(window, nullptr, 0);
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      BitBlt(dc, 0, 0, BACKGROUND_WIDTH, BACKGROUND_HEIGHT, skin.background, 0, 0, SRCCOPY);
      BitBlt(dc, BUTTONS[0].left, BUTTONS[0].top, HIGHLIGHT0_WIDTH, HIGHLIGHT0_HEIGHT,
             skin.highlight, 0, 0, SRCCOPY);
      // The source row wraps, so an offset equal to STRIP_HEIGHT starts at row 0 again.
      BitBlt(dc, SCROLLER_WINDOW.left, SCROLLER_WINDOW.top, SCROLLER_WIDTH, SCROLLER_HEIGHT,
             skin.strip, 0, scroll_offset % STRIP_HEIGHT, SRCCOPY);
      EndPaint(window, &paint);
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND open_window() {
  // A class name can be registered only once per process, while the benchmarks open many windows.
  // A failed attempt leaves this false, so the next call tries again.
  static bool registered;
  if (!registered) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = skin_proc;
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = "Bench";
    registered = RegisterClassA(&window_class) != 0;
  }
  HWND window =
      CreateWindowExA(0, "Bench", "bench", WS_POPUP | WS_VISIBLE, 100, 100, BACKGROUND_WIDTH,
                      BACKGROUND_HEIGHT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  // Handles the messages already waiting, so that the first paint falls within the start-up being
  // timed.
  win32_testing::dispatch_ready();
  return window;
}

void start_up_and_close() {
  load_skin();
  HWND window = open_window();
  DestroyWindow(window);  // deletes the outline with it
  release_skin();
}

void BM_FirstStartUp(benchmark::State& state) {
  for (auto _ : state) start_up_and_close();
}
// Limited to one iteration and registered ahead of the others, because only the first start in the
// process includes bringing up SDL.
BENCHMARK(BM_FirstStartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) start_up_and_close();
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

// Loading and opening stay outside the loop, so only the repaint is timed.
void BM_PaintFrame(benchmark::State& state) {
  load_skin();
  HWND window = open_window();
  for (auto _ : state) {
    // Without a newly invalidated area there would be no WM_PAINT to dispatch in this iteration.
    InvalidateRect(window, nullptr, 0);
    win32_testing::dispatch_ready();
  }
  DestroyWindow(window);
  release_skin();
}
BENCHMARK(BM_PaintFrame)->Unit(benchmark::kMillisecond);

// User plus system time of the whole process, so work on other threads counts too.
double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The real message loop for three seconds with the player's 100 ms timer.
void BM_IdleScroller(benchmark::State& state) {
  load_skin();
  HWND window = open_window();
  // With no callback given, each tick arrives as WM_TIMER in skin_proc, which moves the strip and
  // asks for a repaint.
  SetTimer(window, 0, 100, nullptr);
  for (auto _ : state) {
    double cpu_before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    MSG msg;
    // The clock is checked only between messages, and GetMessageA waits for the next one, so the
    // loop can run somewhat past three seconds. That is why the elapsed time is measured below and
    // not taken as 3.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3) &&
           GetMessageA(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 0.06 s of processor time over 3 s gives 2 percent of one core.
    state.counters["core_percent"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
  }
  DestroyWindow(window);
  release_skin();
}
// One iteration already lasts three seconds, and real time is reported because the loop spends
// much of it waiting.
BENCHMARK(BM_IdleScroller)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
