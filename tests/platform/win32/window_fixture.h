// window_fixture.h - a test window whose procedure records what it gets.
#ifndef TESTS_PLATFORM_WIN32_WINDOW_FIXTURE_H
#define TESTS_PLATFORM_WIN32_WINDOW_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

// Gives each test a window whose messages are logged in received and offered to an optional
// handler before DefWindowProcA. The window procedure is a plain function with no test object
// behind it, so the log and the handler are static and shared; SetUp clears both, so that a test
// does not see what an earlier one left.
constexpr UINT WM_APP_TEST = 0x8000;

struct Received {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

class WindowTest : public ::testing::Test {
 protected:
  static inline std::vector<Received> received;
  // Runs for every message; its result replaces DefWindowProcA's when set.
  static inline std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

  static LRESULT record_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Recorded before any handling, so a message sent from within the handler or DefWindowProcA is
    // logged after the one that caused it.
    received.push_back(Received{message, wparam, lparam});
    LRESULT result = 0;
    if (handler && handler(window, message, wparam, lparam, &result)) return result;
    return DefWindowProcA(window, message, wparam, lparam);
  }

  void SetUp() override {
    received.clear();
    handler = nullptr;
    win32_testing::reset();
    win32_testing::restore_resources();
  }
  void TearDown() override {
    // A handler may capture a test's locals by reference; these are gone now, so it must be
    // dropped before reset().
    handler = nullptr;
    win32_testing::reset();
    win32_testing::restore_resources();
  }

  static HWND create_window(int width = 100, int height = 80, DWORD style = WS_POPUP | WS_VISIBLE) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = record_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = "WindowTest";
    RegisterClassA(&window_class);
    return CreateWindowExA(0, "WindowTest", "test", style, 10, 20, width, height, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  }

  static std::vector<UINT> messages_received() {
    std::vector<UINT> ids;
    for (const Received& r : received) ids.push_back(r.message);
    return ids;
  }
};

#endif
