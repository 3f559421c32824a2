// SIGTERM and SIGINT after HandleTerminationSignals: the end of a session,
// delivered as messages on the loop's thread.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/platform/win32/window_fixture.h"

namespace {

class Termination : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_EQ(HandleTerminationSignals(), 1);
  }

  // The first window starts the video, which says its driver once.
  static void ensure_video_started() { DestroyWindow(create_window()); }

  static long count_received(UINT message) {
    return std::count_if(received.begin(), received.end(),
                         [message](const Received& r) { return r.message == message; });
  }
};

TEST_F(Termination, EitherSignalClosesEveryWindowOnce) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    win32_testing::reset();
    create_window();
    create_window();
    win32_testing::dispatch_ready();
    received.clear();

    raise(number);
    win32_testing::dispatch_ready();
    EXPECT_EQ(count_received(WM_CLOSE), 2);
    // The default handling of the close destroyed both windows.
    EXPECT_EQ(count_received(WM_DESTROY), 2);

    // One request, one delivery: nothing more arrives later.
    create_window();
    received.clear();
    win32_testing::dispatch_ready();
    EXPECT_EQ(count_received(WM_CLOSE), 0);
  }
}

TEST_F(Termination, WithoutAWindowTheLoopGetsTheQuitMessage) {
  raise(SIGTERM);
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 0u);
}

// The loop waits with no timer due: only the layer's own wake-up can end
// the wait (a lost wake-up hangs here until the test's time runs out).
TEST_F(Termination, ASignalFromAnotherThreadWakesAWaitingLoop) {
  HWND window = create_window();
  win32_testing::dispatch_ready();
  received.clear();
  std::thread sender([] { kill(getpid(), SIGTERM); });
  MSG msg;
  BOOL got;
  while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0 && msg.message != WM_CLOSE)
    DispatchMessageA(&msg);
  sender.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(msg.message, WM_CLOSE);
  EXPECT_EQ(msg.hwnd, window);
}

TEST_F(Termination, AMessageBoxAfterARequestReturnsZeroAtOnceWithItsTextOnStandardError) {
  ensure_video_started();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "before", nullptr, MB_OK), 1);
  raise(SIGINT);
  EXPECT_EQ(MessageBoxA(nullptr, "after", nullptr, MB_OK), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: before\nError: after\n");
}

// In a process of its own that starts afresh ("threadsafe"), so that it has
// the thread that wakes the loop.
TEST_F(Termination, ASecondSignalEndsTheProcessByItsDefaultAction) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        raise(SIGTERM);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
        }
        // The first was handled (it brought the quit message); now the second.
        raise(SIGTERM);
        // Not reached when the second signal kills. (ThreadSanitizer runs
        // handlers late, at its next intercepted call: this is one.)
        sleep(5);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Before any handler is in place, in a process of its own.
TEST(TerminationIgnored, ASignalIgnoredAtTheStartStaysIgnored) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        HandleTerminationSignals();
        struct sigaction interrupt;
        struct sigaction terminate;
        sigaction(SIGINT, nullptr, &interrupt);
        sigaction(SIGTERM, nullptr, &terminate);
        bool caught = terminate.sa_handler != SIG_DFL && terminate.sa_handler != SIG_IGN;
        _exit(interrupt.sa_handler == SIG_IGN && caught ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
