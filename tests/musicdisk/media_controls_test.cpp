// The media controls on the fake layers: what the bus asks is carried out
// only by the user-interface thread's message loop, never where it arrives;
// every command reaches the same playback functions as the eyes; what the
// bus is told follows every change, a track's end included.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_mpris.h"
#include "doubles/playlist.h"
#include "doubles/shell_fixture.h"
#include "musicdisk/media_controls.h"

using namespace musicdisk;
using mpris::Command;

namespace {

class MediaControls : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    for (const char* name : test_playlist::names) fake_rar::put(name, test_playlist::content(name));
    load_skin();
    ASSERT_EQ(create_player_window(skin.background_width, skin.background_height), 1);
    start_playing();
  }
  // Track 0 playing, on the bus, nothing waiting.
  void start_playing() {
    fake_mpris::reset();
    ASSERT_EQ(playback_init(test_playlist::names, 6), 1);
    media_controls_start(fake_win32::window());
    play_track();
    pump();
    fake_win32::clear_calls();
  }
  // The same from a fresh playback, for the next case of a table.
  void start_again() {
    media_controls_stop();
    playback_shutdown();
    playback_reset();
    fake_bass::reset();
    start_playing();
  }
  void TearDown() override {
    media_controls_stop();
    ShellFixture::TearDown();
  }
  // The user-interface thread's loop until nothing waits; returns the
  // WM_MEDIA_CONTROLS messages it handled.
  static int pump() {
    int handled = 0;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_MEDIA_CONTROLS) handled++;
      DispatchMessageA(&msg);
    }
    return handled;
  }
  // Calls arriving on another thread, as on the bus's own.
  static void arrive_elsewhere(std::vector<Command> commands) {
    std::thread bus([&] {
      for (Command c : commands) fake_mpris::arrive(c);
    });
    bus.join();
  }
};

TEST_F(MediaControls, GoesOnTheBusAsThePlayersDesktopEntry) {
  EXPECT_TRUE(fake_mpris::started());
  EXPECT_EQ(fake_mpris::identity().name, "musicdisk");
  EXPECT_EQ(fake_mpris::identity().desktop_entry, "io.github.musicdisk.Player");
  media_controls_stop();
  EXPECT_FALSE(fake_mpris::started());
}

TEST_F(MediaControls, CallsWaitForTheMessageLoopAndRunOnItsThread) {
  size_t before = fake_bass::calls().size();
  arrive_elsewhere({Command::NEXT});
  EXPECT_EQ(fake_bass::calls().size(), before) << "carried out on the bus's thread";
  EXPECT_EQ(playback_state().track_index, 0);

  EXPECT_GE(pump(), 1);  // and one more for the change the call made
  EXPECT_EQ(playback_state().track_index, 1);
  EXPECT_EQ(fake_mpris::carrying_threads(),
            std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(fake_mpris::told().title, "Siner");
}

TEST_F(MediaControls, ABurstOfCallsPostsOneMessageAndLosesNone) {
  arrive_elsewhere(std::vector<Command>(200, Command::NEXT));
  EXPECT_LE(pump(), 2);  // the one for the burst, perhaps one for its changes
  EXPECT_EQ(fake_mpris::carried_out().size(), 200u);
  EXPECT_EQ(playback_state().track_index, 200 % 6);
  EXPECT_EQ(fake_mpris::told().title, playlist_titles[200 % 6]);
}

TEST_F(MediaControls, EveryCommandGoesThroughThePlaybackFunctions) {
  struct Case {
    const char* what;
    std::vector<Command> commands;
    int track;
    mpris::Status status;
    const char* last_bass_call;  // "" for none
    const char* window_call;     // "" for none
  } cases[] = {
      {"next", {Command::NEXT}, 1, mpris::Status::PLAYING, "MusicPlay 2", ""},
      {"previous wraps", {Command::PREVIOUS}, 5, mpris::Status::PLAYING, "StreamPlay 2 1 0", ""},
      {"pause", {Command::PAUSE}, 0, mpris::Status::PAUSED, "ChannelPause 1", ""},
      {"play resumes",
       {Command::PAUSE, Command::PLAY},
       0,
       mpris::Status::PLAYING,
       "ChannelPlay 1 0",
       ""},
      {"play-pause pauses", {Command::PLAY_PAUSE}, 0, mpris::Status::PAUSED, "ChannelPause 1", ""},
      {"play-pause plays",
       {Command::PAUSE, Command::PLAY_PAUSE},
       0,
       mpris::Status::PLAYING,
       "ChannelPlay 1 0",
       ""},
      {"stop, then play from the top",
       {Command::STOP, Command::PLAY},
       0,
       mpris::Status::PLAYING,
       "ChannelPlay 1 1",
       ""},
      {"stop", {Command::STOP}, 0, mpris::Status::STOPPED, "ChannelPause 1", ""},
      {"next while paused plays",
       {Command::PAUSE, Command::NEXT},
       1,
       mpris::Status::PLAYING,
       "MusicPlay 2",
       ""},
      {"raise", {Command::RAISE}, 0, mpris::Status::PLAYING, "", "SetForegroundWindow"},
      {"quit, as Escape", {Command::QUIT}, 0, mpris::Status::PLAYING, "", "PostQuitMessage 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_again();
    size_t before = fake_bass::calls().size();
    arrive_elsewhere(c.commands);
    pump();
    EXPECT_EQ(playback_state().track_index, c.track);
    EXPECT_EQ(fake_mpris::told().status, c.status);
    EXPECT_EQ(fake_mpris::told().title, playlist_titles[c.track]);
    std::vector<std::string> calls = fake_bass::calls();
    std::string last = calls.size() > before ? calls.back() : "";
    EXPECT_EQ(last, c.last_bass_call);
    std::vector<std::string> window_calls =
        fake_win32::calls_starting({"SetForegroundWindow", "PostQuitMessage"});
    EXPECT_EQ(window_calls.empty() ? "" : window_calls.back(), c.window_call);
  }
}

TEST_F(MediaControls, ATrackEndOnTheLibrarysThreadReachesTheBus) {
  std::thread sync([] { fake_bass::end_channel(1); });
  sync.join();
  EXPECT_EQ(fake_mpris::told().title, playlist_titles[0]) << "told before the loop ran";
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(fake_mpris::told().title, playlist_titles[1]);
  EXPECT_EQ(fake_mpris::told().track_id, "/io/github/musicdisk/Player/track/1");
  EXPECT_EQ(fake_mpris::told().album, disk_title);
  EXPECT_EQ(fake_mpris::told().artist, playlist_artists[1]);
  EXPECT_EQ(fake_mpris::told().length_us,
            int64_t(test_playlist::content(test_playlist::names[1]).size()) * 1000000);
}

}  // namespace
