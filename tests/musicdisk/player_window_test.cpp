// The player window on a fake windowing layer: creation, painting, the
// scroller, hover, the eye buttons, the drag and the ways out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/playlist.h"
#include "doubles/shell_fixture.h"

using namespace musicdisk;
using Calls = std::vector<std::string>;

namespace {

// Drives the window procedure directly and judges it by its return values, its state and the text
// log of calls the fake layer records. The fixture loads the skin and playback but makes no
// window, so a test calls create() first, which also empties the log so that counts start after
// creation. The tests then send mouse, key, timer and paint messages and compare the calls that
// follow. The value below marks messages that were passed on to the default procedure.
const LRESULT DEFAULT_RESULT = 0x5EED;  // what the fake DefWindowProcA returns

class PlayerWindow : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    for (const char* name : test_playlist::names) fake_rar::put(name, test_playlist::content(name));
    load_skin();
    ASSERT_EQ(playback_init(test_playlist::names, 6), 1);
  }
  // Takes its size from the skin, so load_skin() in SetUp has to come first.
  void create() {
    ASSERT_EQ(create_player_window(skin.background_width, skin.background_height), 1);
    fake_win32::clear_calls();
  }
  static LRESULT send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return player_window_proc(fake_win32::window(), message, wparam, lparam);
  }
  // MAKELPARAM packs each coordinate into 16 bits, so -5 travels as 0xFFFB and has to be read back
  // as signed.
  static LRESULT move_to(int x, int y) { return send(WM_MOUSEMOVE, 0, MAKELPARAM(x, y)); }
  static LRESULT press_at(int x, int y) { return send(WM_LBUTTONDOWN, 0, MAKELPARAM(x, y)); }
  // Entry 0 is BeginPaint and entry 1 the background; entry 2 is the highlight when an eye is
  // hovered, otherwise the scroller or, with nothing to scroll, EndPaint.
  static Calls paint() {
    fake_win32::clear_calls();
    send(WM_PAINT);
    return fake_win32::calls_starting({"BeginPaint", "BitBlt", "EndPaint"});
  }
  static void tick(int times) {
    for (int i = 0; i < times; i++) send(WM_TIMER, SCROLLER_TIMER_ID);
  }
};

TEST_F(PlayerWindow, CreationShapesErasesAndCentresBeforeTheTimer) {
  fake_win32::set_screen(1024, 768);
  ASSERT_EQ(create_player_window(381, 463), 1);
  // The expected position halves screen and window separately: 1024/2 - 381/2 = 512 - 190 = 322
  // and 384 - 231 = 153, where (1024 - 381)/2 would give 321. Flags 5 are SWP_NOSIZE and
  // SWP_NOZORDER. DefWindowProcA is in the filter so that a creation message passed on to it would
  // show.
  EXPECT_EQ(
      fake_win32::calls_starting({"RegisterClassA", "CreateWindowExA", "SetWindowRgn",
                                  "InvalidateRect", "SetWindowPos", "SetTimer", "DefWindowProcA"}),
      (Calls{"RegisterClassA QIBMusic5 style 35 arrow black extra 0,0",
             "CreateWindowExA 0 QIBMusic5 \"QIB - Spindlewhirl!\" 2415919104 0,0 381x463",
             "SetWindowRgn outline 1", "InvalidateRect erase=1", "SetWindowPos 322,153 flags 5",
             "SetTimer 0 100"}));
  // The scroller window is 90 rows high, so -90 puts the whole strip just below it.
  EXPECT_EQ(player_window_state().scroll_offset, -90);
  EXPECT_EQ(player_window_state().player_window, fake_win32::window());
}

TEST_F(PlayerWindow, CreationReportsAFailingClassOrWindow) {
  fake_win32::set_register_fails(true);
  EXPECT_EQ(create_player_window(381, 463), 0);
  EXPECT_EQ(fake_win32::count_calls("CreateWindowExA"), 0);
  // Registration has to work again, or the second half would stop at the class and never reach the
  // window failure.
  fake_win32::set_register_fails(false);
  fake_win32::set_create_fails(true);
  EXPECT_EQ(create_player_window(381, 463), 0);
  EXPECT_EQ(fake_win32::count_calls("SetTimer"), 0);
}

TEST_F(PlayerWindow, PaintsBackgroundThenHighlightThenScroller) {
  create();
  tick(100);  // scroll_offset 10
  move_to(180, 70);
  EXPECT_EQ(paint(), (Calls{"BeginPaint", "BitBlt 0,0 381x463 from 102 at 0,0",
                            "BitBlt 175,62 11x16 from 106 at 0,0",
                            "BitBlt 51,120 60x90 from 108 at 0,10", "EndPaint"}));
  // The handler paints and still passes the message on to the default procedure.
  EXPECT_EQ(send(WM_PAINT), DEFAULT_RESULT);
  move_to(140, 65);
  EXPECT_EQ(paint()[2], "BitBlt 134,59 17x19 from 107 at 0,0");
}

TEST_F(PlayerWindow, ScrollerRisesFromTheLowerEdgeAndStopsOnTick1821) {
  create();
  // Before the first tick the scroller window shows only the bubble.
  EXPECT_EQ(paint(), (Calls{"BeginPaint", "BitBlt 0,0 381x463 from 102 at 0,0", "EndPaint"}));
  // The offset is ticks - 90. While it is negative, the strip is drawn at y = 120 - offset with as
  // many rows as ticks: tick 2 gives 208 and 2 rows. From tick 90 on, y stays 120 and the offset
  // becomes the source row: tick 1000 gives 910. At 1731 an 1800-row strip has 69 rows left.
  struct Frame {
    int ticks;  // since creation
    const char* scroller;
  } frames[] = {
      {1, "BitBlt 51,209 60x1 from 108 at 0,0"},  // the first row, at the bottom
      {2, "BitBlt 51,208 60x2 from 108 at 0,0"},
      {89, "BitBlt 51,121 60x89 from 108 at 0,0"},
      {90, "BitBlt 51,120 60x90 from 108 at 0,0"},  // the strip reaches the top
      {1000, "BitBlt 51,120 60x90 from 108 at 0,910"},
      {1821, "BitBlt 51,120 60x69 from 108 at 0,1731"},  // the last 69 rows; cream below
  };
  int done = 0;
  for (const Frame& f : frames) {
    fake_win32::clear_calls();
    // Frame ticks count from creation, so only the difference to the previous frame is sent.
    tick(f.ticks - done);
    EXPECT_EQ(fake_win32::count_calls("InvalidateRect erase=0"), f.ticks - done);
    done = f.ticks;
    EXPECT_EQ(paint()[2], f.scroller) << "after tick " << f.ticks;
  }
  EXPECT_EQ(player_window_state().scroll_offset, 1731);
  EXPECT_EQ(player_window_state().scroll_running, 0);

  fake_win32::clear_calls();
  // Once stopped, 51 more timer messages neither repaint nor move the strip.
  EXPECT_EQ(send(WM_TIMER), DEFAULT_RESULT);
  tick(50);
  EXPECT_EQ(fake_win32::count_calls("InvalidateRect"), 0);
  EXPECT_EQ(player_window_state().scroll_offset, 1731);
}

TEST_F(PlayerWindow, HoverRepaintsOncePerChange) {
  create();
  // Rows run in order on one window, so each repaint count depends on the row before. The first
  // eye covers x 134 to 149 and y 59 to 76, and -1 means no eye. Going straight from one eye to
  // the other costs one repaint, not two.
  struct Move {
    int x, y, hover, repaints;
  } moves[] = {
      {140, 65, 0, 1},                    // onto the yellow eye
      {149, 76, 0, 0},                    // within it: its last pixel
      {150, 76, -1, 1},                   // right edge is outside
      {134, 59, 0, 1},  {180, 70, 1, 1},  // straight onto the other eye
      {186, 77, 1, 0},  {-5, 70, -1, 1},  // coordinates are signed
      {10, 10, -1, 0},
  };
  for (const Move& m : moves) {
    fake_win32::clear_calls();
    EXPECT_EQ(move_to(m.x, m.y), DEFAULT_RESULT);
    EXPECT_EQ(player_window_state().hover_index, m.hover) << m.x << "," << m.y;
    EXPECT_EQ(fake_win32::count_calls("InvalidateRect erase=0"), m.repaints) << m.x << "," << m.y;
  }
}

TEST_F(PlayerWindow, EyesChangeTracksAndNeverDrag) {
  create();
  // No mouse move came before, so the press must find the eye from its own coordinates, not from
  // the hover state.
  EXPECT_EQ(press_at(140, 65), DEFAULT_RESULT);  // previous, from track 0
  EXPECT_EQ(playback_state().track_index, 5);
  press_at(180, 70);  // next, from track 5
  EXPECT_EQ(playback_state().track_index, 0);
  EXPECT_EQ(fake_win32::count_calls("SendMessageA"), 0);
}

TEST_F(PlayerWindow, PressElsewhereDragsWithoutChangingTracks) {
  create();
  // One point in the body and two that just miss the first eye: (150,77) is past its lower right
  // corner, (133,65) one pixel to its left.
  for (auto [x, y] : {std::pair{250, 300}, {150, 77}, {133, 65}}) {
    fake_win32::clear_calls();
    press_at(x, y);
    // Message 161 is WM_NCLBUTTONDOWN and 2 is HTCAPTION: the window is dragged as if its title
    // bar had been pressed.
    EXPECT_EQ(fake_win32::calls_starting({"SendMessageA"}), (Calls{"SendMessageA 161 2 0"}))
        << x << "," << y;
  }
  EXPECT_EQ(playback_state().track_index, 0);
  EXPECT_EQ(fake_bass::count_calls("StreamFree") + fake_bass::count_calls("MusicFree"), 0);
}

TEST_F(PlayerWindow, EscapeAndCloseQuitWithZeroOtherKeysDoNothing) {
  create();
  EXPECT_EQ(send(WM_KEYDOWN, 'A'), DEFAULT_RESULT);
  EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE + 0x100), DEFAULT_RESULT);  // only the low byte counts
  EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE), DEFAULT_RESULT);
  EXPECT_EQ(send(WM_CLOSE), 0);
  // 'A' only reaches the default procedure (256 is WM_KEYDOWN). Both Escape presses post the quit
  // and are then passed on as well, while WM_CLOSE posts it and returns 0 without going further.
  // No DestroyWindow may appear, since the procedure leaves that to others.
  EXPECT_EQ(fake_win32::calls_starting({"PostQuitMessage", "DefWindowProcA", "DestroyWindow"}),
            (Calls{"DefWindowProcA 256", "PostQuitMessage 0", "DefWindowProcA 256",
                   "PostQuitMessage 0", "DefWindowProcA 256", "PostQuitMessage 0"}));
}

}  // namespace
