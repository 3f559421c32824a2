// Start-up and shutdown on fake layers: the fatal rows with their texts and
// exit codes, the order of start-up, and the message loop's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doubles/shell_fixture.h"

using namespace musicdisk;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Calls = std::vector<std::string>;

namespace {

using Startup = ShellFixture;

// Runs the whole program on the fakes and checks how far start-up gets, what it says and what it
// returns. Fatal rows end the process, so each runs in a death-test child: the fault set there
// does not reach the next row, and the echoed calls land on standard error, where the matchers
// look for them. A missing window is different: the main function returns 1 and can be called in
// place. For complete runs, messages are queued beforehand, because the loop runs inside the call
// and needs a quit to end.
TEST_F(Startup, FatalFailuresShowTheirTextAndExitWithOneBeforeAnyWindow) {
  const char* const bitmap =
      "musicdisk: the program's resources are damaged: a skin bitmap cannot be loaded\n";
  struct Row {
    const char* what;
    std::function<void()> break_it;
    const char* text;
    const char* reason;  // the plain line on standard error, said before the box
    // The step that would come right after the failing one, so its absence shows that start-up
    // stopped there. Bitmaps load in the order 102, 107, 106, 108, then the outline, the audio and
    // the window class.
    const char* never_tried;
  } rows[] = {
      {"background", [] { fake_win32::set_missing_bitmap(102); }, "damn homo!", bitmap,
       "LoadBitmapA 107"},
      {"highlight 0", [] { fake_win32::set_missing_bitmap(107); }, "damn homo!", bitmap,
       "LoadBitmapA 106"},
      {"highlight 1", [] { fake_win32::set_missing_bitmap(106); }, "damn homo!", bitmap,
       "LoadBitmapA 108"},
      {"strip", [] { fake_win32::set_missing_bitmap(108); }, "damn homo!", bitmap, "FindResourceA"},
      {"region", [] { fake_win32::set_region_missing(true); }, "rzr-member/lamer detected!",
       "musicdisk: the program's resources are damaged: the window outline is missing\n",
       "LoadResource"},
      {"region data", [] { fake_win32::set_region_unloadable(true); }, "eeeeek!",
       "musicdisk: the program's resources are damaged: the window outline cannot be loaded\n",
       "ExtCreateRegion"},
      {"audio", [] { fake_bass::set_init_fails(true); }, "your soundcard suck!",
       "musicdisk: cannot open the audio output", "RegisterClassA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          row.break_it();
          fake_win32::set_echo(true);
          musicdisk_main();
        },
        ::testing::ExitedWithCode(1),
        AllOf(HasSubstr(std::string(row.reason)),
              HasSubstr(std::string("MessageBoxA ") + row.text + "\n"),
              Not(HasSubstr(row.never_tried)), Not(HasSubstr("CreateWindowExA"))));
  }
}

// By now the audio is open, so this path has to close it before returning: the last audio call
// must be Free. The timer is never set because there is no window to own it.
TEST_F(Startup, NoWindowShowsYouSuckClosesPlaybackAndEndsWithOne) {
  fake_win32::set_create_fails(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(musicdisk_main(), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("musicdisk: cannot create the player window\n"));
  EXPECT_EQ(fake_win32::calls_starting({"MessageBoxA"}), Calls{"MessageBoxA you suck"});
  EXPECT_EQ(fake_bass::calls().back(), "Free");
  EXPECT_EQ(fake_win32::count_calls("SetTimer"), 0);
}

TEST_F(Startup, RunsInOrderAndShutsDownAfterEscape) {
  fake_rar::put("qib-robot2.ogg", "first track");
  fake_win32::post(WM_KEYDOWN, 'Q', 0);  // ignored
  fake_win32::post(WM_KEYDOWN, VK_ESCAPE, 0);
  fake_win32::post(WM_TIMER, 0, 0);  // never fetched: the quit message comes first
  Calls bass_at_destroy;
  // Copies the audio log at the moment the window is destroyed; a log read after the run could not
  // show which of the two came first.
  fake_win32::on_destroy_window([&] { bass_at_destroy = fake_bass::calls(); });

  EXPECT_EQ(musicdisk_main(), 0);
  // Bitmap 107 belongs to the first eye and 106 to the second. The regions leave out their right
  // and lower edges, so 134,59,150,77 ends at pixel (149,76).
  EXPECT_EQ(
      fake_win32::calls_starting({"LoadBitmapA", "FindResourceA", "LoadResource", "ExtCreateRegion",
                                  "FreeResource", "CreateRectRgn", "CreateWindowExA",
                                  "InvalidateRect", "PostQuitMessage", "DestroyWindow",
                                  "DeleteDC"}),
      (Calls{"LoadBitmapA 102", "LoadBitmapA 107", "LoadBitmapA 106", "LoadBitmapA 108",
             "FindResourceA 104 BINARY", "LoadResource", "ExtCreateRegion 10096", "FreeResource",
             "CreateRectRgn 134,59,150,77", "CreateRectRgn 175,62,187,78",
             "CreateWindowExA 0 QIBMusic5 \"QIB - Spindlewhirl!\" 2415919104 0,0 381x463",
             "InvalidateRect erase=1", "PostQuitMessage 0", "DestroyWindow", "DeleteDC 102"}));
  // The first track plays once the window exists; playback is closed before
  // the window goes.
  EXPECT_EQ(bass_at_destroy,
            (Calls{"Init -1 44100 32", "StreamCreateFile first track", "SetSync 1 2 0 0", "Start",
                   "Start", "StreamPlay 1 1 0", "StreamFree 1", "Free"}));
  // This height fixes where the scroller ends: its last offset, 1731, leaves 69 of 1800 rows.
  EXPECT_EQ(skin.strip_height, 1800);
  EXPECT_EQ(skin.background_width, 381);
}

// Nothing is put in the archive, so neither track can be loaded. The press at (180,70) must still
// move the index from 0 to 1 and ask for that track, and a failed load must not end the program.
TEST_F(Startup, AMissingFirstTrackLeavesTheWindowAndButtonsWorking) {
  fake_win32::post(WM_LBUTTONDOWN, 0, MAKELPARAM(180, 70));
  fake_win32::post(WM_CLOSE, 0, 0);
  EXPECT_EQ(musicdisk_main(), 0);
  EXPECT_EQ(fake_win32::count_calls("CreateWindowExA"), 1);
  EXPECT_EQ(fake_rar::requests().size(), 2u);  // track 0, then track 1 for the right eye
  EXPECT_EQ(playback_state().track_index, 1);
}

}  // namespace
