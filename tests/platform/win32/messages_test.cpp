// Message order: creation inside CreateWindowExA, posted before paint before
// timers, timers coalesced, the quit message ending GetMessageA.
#include <chrono>
#include <thread>

#include "tests/platform/win32/window_fixture.h"

namespace {

using Messages = std::vector<UINT>;

// Order is seen from two sides: messages_received() gives what reached the window procedure,
// including sent messages such as WM_CREATE, while the list passed to dispatch_ready() gives what
// came out of the queue.
class MessageOrder : public WindowTest {};

TEST_F(MessageOrder, CreateArrivesInsideCreateWindowBeforeItReturns) {
  bool created = false;
  handler = [&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
    // False hands the message on to the default handling; true makes *result the answer.
    if (message != WM_CREATE) return false;
    created = true;
    // What the player does while being created: shape, invalidate, move.
    SetWindowRgn(window, CreateRectRgn(0, 0, 50, 50), 1);
    // SWP_NOSIZE makes the two zeros count for nothing, so the window keeps its size.
    SetWindowPos(window, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    *result = 0;
    return true;
  };
  HWND window = create_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(created);
  // The shape and move made during creation cause no nested message; a repaint they ask for waits
  // for the queue.
  EXPECT_EQ(messages_received(), Messages{WM_CREATE});
  POINT at = win32_testing::window_position(window);
  EXPECT_EQ(at.x, 300);
  EXPECT_EQ(at.y, 200);
}

TEST_F(MessageOrder, CreateFailingDestroysTheWindow) {
  handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
    *result = -1;
    // An answer of -1 to WM_CREATE calls the creation off. WM_DESTROY still arrives, so a
    // procedure can release what it had set up.
    return message == WM_CREATE;
  };
  EXPECT_EQ(create_window(), nullptr);
  EXPECT_EQ(messages_received(), (Messages{WM_CREATE, WM_DESTROY}));
}

TEST_F(MessageOrder, UnknownClassOrSizeGivesNoWindow) {
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  WNDCLASSA nameless = {};
  EXPECT_EQ(RegisterClassA(&nameless), 0);
  // A width of zero is refused even though the class is known.
  EXPECT_EQ(create_window(0, 10), nullptr);
}

TEST_F(MessageOrder, PaintComesAfterPostedMessagesAndTimersLast) {
  HWND window = create_window();
  SetTimer(window, 7, 10, nullptr);
  // The timer is due well before anything is posted, so its last place below comes from priority
  // and not from time. The paint needs no request, as a new window starts out with one pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  PostMessageA(window, WM_APP_TEST, 1, 2);
  PostMessageA(window, WM_APP_TEST + 1, 0, 0);
  // Removes WM_CREATE, so that received[0] is the first posted message.
  received.clear();
  Messages seen;
  win32_testing::dispatch_ready(&seen);
  EXPECT_EQ(seen, (Messages{WM_APP_TEST, WM_APP_TEST + 1, WM_PAINT, WM_TIMER}));
  EXPECT_EQ(received[0].wparam, 1u);
  EXPECT_EQ(received[0].lparam, 2);
  EXPECT_EQ(received.back().wparam, 7u) << "the timer's identifier";
}

// A window whose procedure never validates would be painted forever.
TEST_F(MessageOrder, DefaultPaintValidates) {
  HWND window = create_window();
  // The list grows over both dispatches: one paint for the new window and one for the
  // invalidation.
  Messages seen;
  win32_testing::dispatch_ready(&seen);
  InvalidateRect(window, nullptr, 0);
  win32_testing::dispatch_ready(&seen);
  EXPECT_EQ(seen, (Messages{WM_PAINT, WM_PAINT}));
}

TEST_F(MessageOrder, LateTimerFiresOnceNotABacklog) {
  HWND window = create_window();
  // Uses up the first paint, so that only the timer is left to see.
  win32_testing::dispatch_ready();
  SetTimer(window, 0, 10, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a dozen periods
  Messages seen;
  win32_testing::dispatch_ready(&seen);
  EXPECT_EQ(seen, Messages{WM_TIMER});
}

TEST_F(MessageOrder, GetMessageWaitsForTheNextTimer) {
  HWND window = create_window();
  win32_testing::dispatch_ready();
  SetTimer(window, 3, 20, nullptr);
  MSG msg;
  // Nothing is queued, so the call has to block for about 20 ms until the timer is due; 1 means
  // any message but WM_QUIT.
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, window);
}

TEST_F(MessageOrder, QuitEndsGetMessageAfterPostedMessages) {
  HWND window = create_window();
  win32_testing::dispatch_ready();
  PostMessageA(window, WM_APP_TEST, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_APP_TEST);
  // Zero is what ends a message loop; the exit code 3 travels in wParam.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageOrder, QuitComesBeforePaintAndTimers) {
  // The first paint is deliberately not dispatched here, so both a paint and a due timer compete
  // with the quit message.
  HWND window = create_window();
  SetTimer(window, 0, 10, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PostQuitMessage(0);
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
}

TEST_F(MessageOrder, TimerProcedureRunsInsteadOfTheWindowProcedure) {
  // A timer procedure is a plain function pointer, so its lambda can capture nothing and counts in
  // a static. The static is reset because it would survive a repeated run.
  static int calls;
  calls = 0;
  HWND window = create_window();
  win32_testing::dispatch_ready();
  received.clear();
  SetTimer(window, 1, 10, [](HWND, UINT, UINT_PTR, DWORD) { calls++; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  win32_testing::dispatch_ready();
  // Two periods of 10 ms have passed, but they are merged into one call.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(received.empty());
}

TEST_F(MessageOrder, SendMessageCallsTheProcedureAtOnce) {
  HWND window = create_window();
  handler = [](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
    *result = static_cast<LRESULT>(wparam * 2);
    return message == WM_APP_TEST;
  };
  // No dispatch is needed: the answer 21 * 2 = 42 comes straight back from the handler.
  EXPECT_EQ(SendMessageA(window, WM_APP_TEST, 21, 0), 42);
  EXPECT_EQ(SendMessageA(nullptr, WM_APP_TEST, 21, 0), 0);
}

TEST_F(MessageOrder, DestroyedWindowLosesItsMessagesAndTimers) {
  HWND window = create_window();
  SetTimer(window, 0, 10, nullptr);
  PostMessageA(window, WM_APP_TEST, 0, 0);
  EXPECT_TRUE(DestroyWindow(window));
  // The handle died with the first call, so the second one fails.
  EXPECT_FALSE(DestroyWindow(window));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Messages seen;
  // Both the posted message and the timer, due by now, would show here had they outlived the
  // window.
  win32_testing::dispatch_ready(&seen);
  EXPECT_TRUE(seen.empty());
}

TEST_F(MessageOrder, DefaultCloseDestroysTheWindow) {
  HWND window = create_window();
  // The default handling destroys the window before SendMessageA returns, so WM_DESTROY is
  // recorded without a dispatch.
  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(messages_received(), (Messages{WM_CREATE, WM_CLOSE, WM_DESTROY}));
  EXPECT_FALSE(InvalidateRect(window, nullptr, 0)) << "the handle is gone";
}

TEST(Metrics, ScreenSizeAndTicks) {
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(42), 0);
  DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 4 is 6 ticks.
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 5u);
}

TEST(MessageBox, WithoutADesktopTheTextGoesToStandardError) {
  testing::internal::CaptureStderr();
  // Returns 1, the value of IDOK, without waiting for anyone to press a button.
  EXPECT_EQ(MessageBoxA(nullptr, "damn homo!", nullptr, MB_OK), 1);
  // Fetching the captured text also ends the capture, so it can be done only once.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("damn homo!"), std::string::npos);
}

}  // namespace
