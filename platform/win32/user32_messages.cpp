// user32_messages.cpp - the thread's message queue, timers and dispatch.
//
// Order of retrieval, as Win32's: posted messages and input (in arrival
// order), then the quit message, then WM_PAINT for a window with an invalid
// part, then WM_TIMER for a due timer. Paint and timer messages are never
// queued: they are made when nothing else waits, so they cannot pile up. A
// timer that is late fires once and is due again a full period later.
// Message filters of GetMessageA are not supported: pass none.
#include "platform/win32/win32_internal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace {

constexpr WPARAM MK_LBUTTON = 0x0001;

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT period_ms;
  TIMERPROC proc;
  uint64_t due_ms;
};

// Posting may come from any thread; all else runs on the window's thread.
std::mutex queue_lock;
std::deque<MSG> queue;
bool quit_posted;
int quit_code;
std::atomic<Uint32> wake_event{0};  // pushed to SDL so a blocked GetMessageA sees a post

std::vector<Timer> timers;

uint64_t now_ms() {
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

MSG make_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg = {window, message, wparam, lparam, GetTickCount(), {0, 0}};
  return msg;
}

// Win32's virtual-key codes for the keys SDL reports.
WPARAM virtual_key(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>(key);
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WPARAM>(0x70 + (key - SDLK_F1));
  switch (key) {
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_TAB:
      return 0x09;
    case SDLK_RETURN:
      return 0x0D;
    case SDLK_SPACE:
      return 0x20;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_UP:
      return 0x26;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_DOWN:
      return 0x28;
    default:
      return 0;
  }
}

// Mouse input outside the window's region is dropped, so a window that the
// driver could not shape still behaves as a shaped one.
// SDL reports the screen's pixels; the window's own are display_scale() as
// large (rounded toward the window's top left, also outside it).
void queue_mouse(Win32Window* w, UINT message, WPARAM wparam, int screen_x, int screen_y) {
  int x = screen_x >= 0 ? screen_x / w->scale : -((-screen_x + w->scale - 1) / w->scale);
  int y = screen_y >= 0 ? screen_y / w->scale : -((-screen_y + w->scale - 1) / w->scale);
  if (w->region && !win32_sdl::region_contains(w->region, x, y)) return;
  MSG msg = make_message(reinterpret_cast<HWND>(w), message, wparam, MAKELPARAM(x, y));
  msg.pt = POINT{w->x + screen_x, w->y + screen_y};
  std::lock_guard<std::mutex> hold(queue_lock);
  queue.push_back(msg);
}

void queue_input(Win32Window* w, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> hold(queue_lock);
  queue.push_back(make_message(reinterpret_cast<HWND>(w), message, wparam, lparam));
}

void translate_window_event(const SDL_WindowEvent& event) {
  Win32Window* w = win32_sdl::window_from_sdl_id(event.windowID);
  if (!w) return;
  if (event.event == SDL_WINDOWEVENT_CLOSE) queue_input(w, WM_CLOSE, 0, 0);
  // The backing store still holds the last picture; no repaint is needed.
  if (event.event == SDL_WINDOWEVENT_EXPOSED)
    win32_sdl::present(w, RECT{0, 0, w->width, w->height});
}

void translate_key(const SDL_KeyboardEvent& event) {
  Win32Window* w = win32_sdl::window_from_sdl_id(event.windowID);
  WPARAM key = virtual_key(event.keysym.sym);
  if (!w || !key) return;
  LPARAM flags = 1 | (static_cast<LPARAM>(event.keysym.scancode & 0xFF) << 16);
  if (event.type == SDL_KEYUP) flags |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  if (event.type == SDL_KEYDOWN && event.repeat) flags |= LPARAM{1} << 30;
  queue_input(w, event.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, key, flags);
}

void translate(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      Win32Window* w = win32_sdl::window_from_sdl_id(event.motion.windowID);
      WPARAM buttons = (event.motion.state & SDL_BUTTON_LMASK) ? MK_LBUTTON : 0;
      if (w) queue_mouse(w, WM_MOUSEMOVE, buttons, event.motion.x, event.motion.y);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Win32Window* w = win32_sdl::window_from_sdl_id(event.button.windowID);
      if (!w || event.button.button != SDL_BUTTON_LEFT) break;
      bool down = event.type == SDL_MOUSEBUTTONDOWN;
      queue_mouse(w, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0, event.button.x,
                  event.button.y);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      translate_key(event.key);
      break;
    case SDL_WINDOWEVENT:
      translate_window_event(event.window);
      break;
    case SDL_QUIT:  // SDL's own signal handling, without HandleTerminationSignals
      for (Win32Window* w : win32_sdl::all_windows()) queue_input(w, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void translate_pending_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) translate(event);
}

bool take_queued(MSG* msg) {
  std::lock_guard<std::mutex> hold(queue_lock);
  if (!queue.empty()) {
    *msg = queue.front();
    queue.pop_front();
    return true;
  }
  if (quit_posted) {
    quit_posted = false;
    *msg = make_message(nullptr, WM_QUIT, static_cast<WPARAM>(quit_code), 0);
    return true;
  }
  return false;
}

bool take_paint(MSG* msg) {
  Win32Window* w = win32_sdl::first_window_needing_paint();
  if (!w) return false;
  *msg = make_message(reinterpret_cast<HWND>(w), WM_PAINT, 0, 0);
  return true;
}

bool take_timer(MSG* msg, uint64_t now) {
  for (Timer& t : timers) {
    if (t.due_ms > now) continue;
    t.due_ms = now + t.period_ms;
    *msg = make_message(t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
    return true;
  }
  return false;
}

// Milliseconds until the next timer is due, -1 for none.
int wait_budget(uint64_t now) {
  int64_t budget = -1;
  for (const Timer& t : timers) {
    int64_t left = t.due_ms > now ? static_cast<int64_t>(t.due_ms - now) : 0;
    if (budget < 0 || left < budget) budget = left;
  }
  return static_cast<int>(budget);
}

}  // namespace

namespace win32_sdl {

void wake_message_loop() {
  Uint32 type = wake_event.load();
  if (!type) return;
  SDL_Event event = {};
  event.type = type;
  SDL_PushEvent(&event);
}

bool fetch_message(MSG* msg, bool wait) {
  deliver_termination();
  if (!ensure_video()) return take_queued(msg);
  if (!wake_event.load()) wake_event = SDL_RegisterEvents(1);
  for (;;) {
    // Again after registering: a request that came before the wake event
    // existed woke nothing.
    deliver_termination();
    translate_pending_events();
    if (take_queued(msg) || take_paint(msg) || take_timer(msg, now_ms())) return true;
    if (!wait) return false;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait_budget(now_ms()))) translate(event);
  }
}

void dispatch_paint_and_timers() {
  MSG msg;
  while (take_paint(&msg) || take_timer(&msg, now_ms())) DispatchMessageA(&msg);
}

void post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue.push_back(make_message(window, message, wparam, lparam));
  }
  wake_message_loop();
}

void forget_window_messages(HWND window) {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    for (auto it = queue.begin(); it != queue.end();)
      it = it->hwnd == window ? queue.erase(it) : it + 1;
  }
  for (auto it = timers.begin(); it != timers.end();)
    it = it->window == window ? timers.erase(it) : it + 1;
}

void reset_messages() {
  std::lock_guard<std::mutex> hold(queue_lock);
  queue.clear();
  quit_posted = false;
  quit_code = 0;
  timers.clear();
}

}  // namespace win32_sdl

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  if (!window || !win32_sdl::window_from_handle(window)) return 0;
  UINT period = elapse_ms < 10 ? 10 : elapse_ms;  // Win32's floor (USER_TIMER_MINIMUM)
  for (Timer& t : timers) {
    if (t.window == window && t.id == id) {
      t = Timer{window, id, period, proc, now_ms() + period};
      return 1;
    }
  }
  timers.push_back(Timer{window, id, period, proc, now_ms() + period});
  return 1;
}

BOOL GetMessageA(MSG* msg, HWND, UINT, UINT) {
  if (!msg) return -1;
  if (!win32_sdl::fetch_message(msg, true)) {  // no video: nothing could ever arrive
    *msg = MSG{};
    return -1;
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

// Character messages are not made; the player reads only WM_KEYDOWN.
BOOL TranslateMessage(const MSG* msg) {
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? 1 : 0;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Win32Window* w = win32_sdl::window_from_handle(window);
  return w ? w->proc(window, message, wparam, lparam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  win32_sdl::post_message(window, message, wparam, lparam);
  return 1;
}

void PostQuitMessage(int exit_code) {
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    quit_posted = true;
    quit_code = exit_code;
  }
  win32_sdl::wake_message_loop();
}
