// fake_win32.h - a windowing layer for tests: one window, bitmaps of the
// skin's sizes, rectangle regions, a scripted message queue, and a log of
// every call that draws, changes the window or shows something.
#ifndef TESTS_MUSICDISK_DOUBLES_FAKE_WIN32_H
#define TESTS_MUSICDISK_DOUBLES_FAKE_WIN32_H

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace fake_win32 {

void reset();
// Logged calls in order, e.g. "LoadBitmapA 102", "BitBlt 51,120 60x90 from 108 at 0,0",
// "InvalidateRect erase=0", "PostQuitMessage 0", "DefWindowProcA 15".
std::vector<std::string> calls();
// The logged calls whose text starts with one of `prefixes`.
std::vector<std::string> calls_starting(const std::vector<std::string>& prefixes);
int count_calls(const std::string& prefix);
void clear_calls();
// Also write each logged call to standard error (for death tests).
void set_echo(bool echo);

// Knobs for start-up failures.
void set_missing_bitmap(unsigned id);
void set_region_missing(bool missing);
void set_region_unloadable(bool unloadable);
void set_register_fails(bool fails);
void set_create_fails(bool fails);
void set_screen(int width, int height);

// Queues a message for the window; GetMessageA hands them out in order and
// returns 0 after the quit message or when the queue is empty.
void post(UINT message, WPARAM wparam, LPARAM lparam);
// Runs inside DestroyWindow, before it is logged.
void on_destroy_window(std::function<void()> hook);

HWND window();

}  // namespace fake_win32

#endif
