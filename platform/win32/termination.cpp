// termination.cpp - SIGTERM and SIGINT as the end of a session, and the end
// of the process when its X display goes away.
//
// Xlib's own handler for a lost display calls exit() from inside whatever
// call noticed the loss, on whatever thread made it (SDL also talks to the
// server from threads that post to the loop). exit() then runs the static
// destructors while the audio threads still mix into, and change tracks in,
// the objects they free: a crash at exit, at random. A lost display ends the
// process with _exit() instead; the system closes the audio device and the
// files, and nothing of the program runs after the loss.
//
// The handler does only what is safe in a signal handler: it sets a flag and
// writes to two pipes. One byte wakes a thread that pushes an SDL event, so a
// GetMessageA that waits returns at once; the other pipe is never read, so
// its read end stays readable for good, and a message box waiting in poll()
// sees the request however long ago it came. All that follows (the close
// requests, the box's end) runs on the user-interface thread.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "platform/win32/win32_internal.h"

namespace {

std::atomic<bool> requested{false};
bool delivered;  // the user-interface thread's own
int wake_pipe[2] = {-1, -1};
int latch_pipe[2] = {-1, -1};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void on_termination_signal(int number) {
  int saved_errno = errno;
  if (requested.exchange(true)) {
    // Asked twice: whatever the first request is waiting for, the user
    // wants the process gone now. The signal is blocked while this runs, so
    // it lands with its default action as soon as the handler returns.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(number, &default_action, nullptr);
    raise(number);
  } else {
    char byte = 1;
    if (write(latch_pipe[1], &byte, 1) < 0) {
      // Full or closed: the flag alone still ends the loop at its next turn.
    }
    if (write(wake_pipe[1], &byte, 1) < 0) {
    }
  }
  errno = saved_errno;
}

// Blocks in read() for good; SDL_PushEvent is the only thing it calls, and
// SDL's state outlives the process's own destructors (nothing calls SDL_Quit).
void* wake_on_request(void*) {
  for (;;) {
    char byte;
    ssize_t got = read(wake_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;
    win32_sdl::wake_message_loop();
  }
}

// A signal the process was started with ignored stays ignored: a shell
// starts background commands with SIGINT ignored, so that Ctrl-C meant for
// the foreground leaves them alone.
void catch_unless_ignored(int number, const struct sigaction& action) {
  struct sigaction before;
  if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  sigaction(number, &action, nullptr);
}

// Must not return: Xlib would call exit() after it.
int on_display_lost(Display*) {
  static const char said[] = "win32: lost the connection to the X display\n";
  if (write(STDERR_FILENO, said, sizeof said - 1) < 0) {
  }
  _exit(1);
}

bool make_pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0; }

}  // namespace

namespace win32_sdl {

bool termination_requested() { return requested.load(); }

int termination_fd() { return latch_pipe[0]; }

// Once per request: every window of the thread is asked to close, as at the
// end of a Win32 session; without a window the loop gets the quit message.
void deliver_termination() {
  if (!requested.load() || delivered) return;
  delivered = true;
  if (all_windows().empty()) {
    PostQuitMessage(0);
    return;
  }
  for (Win32Window* w : all_windows()) post_message(reinterpret_cast<HWND>(w), WM_CLOSE, 0, 0);
}

void watch_display_loss() { XSetIOErrorHandler(on_display_lost); }

void reset_termination() {
  requested = false;
  delivered = false;
  char byte;
  if (latch_pipe[0] >= 0)
    while (read(latch_pipe[0], &byte, 1) > 0) {
    }
}

}  // namespace win32_sdl

BOOL HandleTerminationSignals() {
  if (wake_pipe[0] >= 0) return 1;
  if (!make_pipe(wake_pipe)) return 0;
  if (!make_pipe(latch_pipe)) {
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    return 0;
  }
  // The watcher blocks; only the handler's end must never block.
  fcntl(wake_pipe[0], F_SETFL, fcntl(wake_pipe[0], F_GETFL) & ~O_NONBLOCK);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, wake_on_request, nullptr) != 0) {
    for (int* ends : {wake_pipe, latch_pipe}) {
      close(ends[0]);
      close(ends[1]);
      ends[0] = ends[1] = -1;
    }
    return 0;
  }
  pthread_detach(watcher);

  // SA_RESTART: a signal must not make the file and audio calls of other
  // threads fail with EINTR. Installed before SDL starts, these also keep
  // SDL from installing its own handlers, which only queue SDL_QUIT for a
  // loop that a message box, say, is not running.
  struct sigaction action = {};
  action.sa_handler = on_termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  catch_unless_ignored(SIGTERM, action);
  catch_unless_ignored(SIGINT, action);
  return 1;
}
