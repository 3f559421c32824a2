// End to end under Xvfb: the skin in its shaped window, checked on a
// screenshot of the X server, and the move loop following xdotool's pointer.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

// Starts a private Xvfb, opens the skin window on it and compares screenshots of the root window
// with what the window painted. The suite setup must come first, since it sets the display and
// driver that the window needs. open_skin_window fills the shared skin and window_region, which
// skin_proc reads while the window is created and painted, and expect_skin_at uses the same region
// to tell window pixels from root pixels. The test checks the window at its centred place, drags
// it with pointer events sent from a second thread, and checks it again where it lands.
extern char** environ;

namespace {

constexpr uint32_t ROOT_WHITE = 0xFFFFFF;  // Xvfb -wr

struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Pixels are three bytes each, row by row from the top, and come back as 0xRRGGBB, the form in
  // which window_pixel is compared. The point must lie inside the image.
  uint32_t at(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

// ImageMagick's import reads the server's frame buffer as it is composed,
// shape included (xwd draws shaped windows as rectangles).
Screenshot take_screenshot() {
  Screenshot shot;
  FILE* pipe = popen("import -window root -depth 8 ppm:- 2>/dev/null", "r");
  // The empty shot has width 0, so expect_skin_at stops at its first size check.
  if (!pipe) return shot;
  int max_value = 0;
  // A maximum of 255 means one byte per sample, which the size computed below relies on.
  if (std::fscanf(pipe, "P6 %d %d %d", &shot.width, &shot.height, &max_value) == 3 &&
      max_value == 255) {
    // Exactly one whitespace byte separates the header from the pixels; left unread, it would
    // shift all the pixel data by one byte.
    std::fgetc(pipe);
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    if (std::fread(shot.rgb.data(), 1, shot.rgb.size(), pipe) != shot.rgb.size()) shot.rgb.clear();
  }
  pclose(pipe);
  return shot;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Skin {
  HDC background, highlight0, strip;
  HRGN outline;
};

Skin skin;
HRGN window_region;

LRESULT skin_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    SetWindowRgn(window, window_region, 1);
    // On the 1024 by 768 screen, integer division gives 512 - 190 = 322 and 384 - 231 = 153.
    SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - 381 / 2,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - 463 / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return 0;
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    BitBlt(dc, 0, 0, 381, 463, skin.background, 0, 0, SRCCOPY);
    BitBlt(dc, 134, 59, 17, 19, skin.highlight0, 0, 0, SRCCOPY);
    BitBlt(dc, 51, 120, 60, 90, skin.strip, 0, 80, SRCCOPY);
    EndPaint(window, &paint);
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HDC load_into_dc(unsigned id) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id)));
  return dc;
}

class ShapedWindow : public ::testing::Test {
 protected:
  static inline pid_t xvfb = 0;

  // Xvfb picks a free display itself and writes its number to a pipe.
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* args[] = {"Xvfb",        "-displayfd", fd.c_str(),  "-screen", "0",
                          "1024x768x24", "-wr",        "-nolisten", "tcp",     nullptr};
    ASSERT_EQ(posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, const_cast<char**>(args), environ), 0);
    // With the parent's copy of the write end closed, read() returns 0 if Xvfb exits early instead
    // of blocking for good.
    close(fds[1]);
    char number[16] = {};
    ssize_t got = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    ASSERT_GT(got, 0) << "Xvfb did not start";
    // strtoul stops at the newline after the number, so "99" becomes ":99".
    setenv("DISPLAY", (":" + std::to_string(std::strtoul(number, nullptr, 10))).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  static void TearDownTestSuite() {
    // Reset comes first, while the X server behind the windows is still running.
    win32_testing::reset();
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
};

HWND open_skin_window() {
  skin.background = load_into_dc(102);
  skin.highlight0 = load_into_dc(107);
  skin.strip = load_into_dc(108);
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(104), "BINARY");
  // Must be set before CreateWindowExA, because WM_CREATE already hands it to SetWindowRgn.
  window_region =
      ExtCreateRegion(nullptr, SizeofResource(module, found),
                      static_cast<const RGNDATA*>(LockResource(LoadResource(module, found))));
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = skin_proc;
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = "SkinTest";
  RegisterClassA(&window_class);
  return CreateWindowExA(0, "SkinTest", "QIB - Spindlewhirl!", WS_POPUP | WS_VISIBLE, 0, 0, 381,
                         463, nullptr, nullptr, module, nullptr);
}

// Lets the server catch up with the window: paint, then settle.
void settle() {
  for (int i = 0; i < 20; i++) {
    win32_testing::dispatch_ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Every pixel of the window's rectangle: inside the region it shows what the
// window painted, outside it the white root behind.
void expect_skin_at(const Screenshot& shot, HWND window, POINT at) {
  ASSERT_GE(shot.width, at.x + 381);
  ASSERT_GE(shot.height, at.y + 463);
  int wrong_inside = 0, wrong_outside = 0;
  for (int y = 0; y < 463; y++) {
    for (int x = 0; x < 381; x++) {
      uint32_t seen = shot.at(at.x + x, at.y + y);
      if (PtInRegion(window_region, x, y)) {
        // Mismatches are counted, so a bad frame gives two totals and not up to 176,403 separate
        // failures.
        wrong_inside += seen != win32_testing::window_pixel(window, x, y);
      } else {
        wrong_outside += seen != ROOT_WHITE;
      }
    }
  }
  EXPECT_EQ(wrong_inside, 0);
  EXPECT_EQ(wrong_outside, 0);
}

TEST_F(ShapedWindow, ShowsTheSkinOnlyInsideItsRegionAndFollowsADrag) {
  testing::internal::CaptureStderr();
  HWND window = open_skin_window();
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(said, "") << "x11 runs silently and can shape";
  EXPECT_TRUE(win32_testing::window_is_shaped(window));
  settle();
  POINT at = win32_testing::window_position(window);
  EXPECT_EQ(at.x, 1024 / 2 - 381 / 2);
  EXPECT_EQ(at.y, 768 / 2 - 463 / 2);
  Screenshot before = take_screenshot();
  expect_skin_at(before, window, at);
  // Setting this variable to a path keeps the first screenshot as a PPM file.
  if (const char* keep = std::getenv("MUSICDISK_SCREENSHOT")) {
    FILE* out = std::fopen(keep, "wb");
    std::fprintf(out, "P6 %d %d 255\n", before.width, before.height);
    std::fwrite(before.rgb.data(), 1, before.rgb.size(), out);
    std::fclose(out);
  }

  // Press on the robot's body, then let xdotool drag the pointer by (-90, 60).
  int grab_x = at.x + 220, grab_y = at.y + 300;
  ASSERT_TRUE(run("xdotool mousemove --sync " + std::to_string(grab_x) + " " +
                  std::to_string(grab_y) + " mousedown 1"));
  // SendMessageA below does not return until the drag is over, so the pointer has to be moved from
  // another thread. The first pause gives the move loop time to start.
  std::thread dragger([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool mousemove --sync " + std::to_string(grab_x - 45) + " " +
        std::to_string(grab_y + 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool mousemove --sync " + std::to_string(grab_x - 90) + " " +
        std::to_string(grab_y + 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool mouseup 1");
  });
  // HTCAPTION makes the default handling treat the press as one on a title bar, which starts the
  // move.
  SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  dragger.join();
  POINT moved = win32_testing::window_position(window);
  EXPECT_EQ(moved.x, at.x - 90);
  EXPECT_EQ(moved.y, at.y + 60);
  settle();
  expect_skin_at(take_screenshot(), window, moved);
}

}  // namespace
