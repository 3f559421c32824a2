// Playlist playback on a fake audio library and a fake archive: kinds of
// names, ownership of the track bytes, failed loads, wrap-around, the end of
// a track, and track changes racing each other or shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_bass.h"
#include "doubles/fake_rar.h"
#include "doubles/playlist.h"
#include "playback/playback.h"
#include "playback/playback_testing.h"

using namespace musicdisk;
using Calls = std::vector<std::string>;

namespace {

// Drives the player through its calls and its end-of-track sync, then compares the library's call
// log, the archive requests and the playback state with exact expectations. The Playback fixture
// resets both fakes and the player and puts every playlist name into the archive. A successful
// init with a loadable first track logs four calls, play_track two and a full track change five,
// which is where the offsets given to calls_since come from. The race tests park one change in the
// archive reader while another thread acts.
const auto& playlist = test_playlist::names;
using test_playlist::content;

// The library calls of one track change from the open channel `old_handle`
// to `name`, which gets `new_handle`.
Calls change_calls(bool old_module, DWORD old_handle, const char* name, DWORD new_handle) {
  std::string h = std::to_string(new_handle);
  bool module = is_module_name(name);
  // The order is part of the expectation: the old channel is closed before the new load, and the
  // sync is set before playback starts. For a stream 1 followed by a.xm as channel 2 this gives
  // "StreamFree 1", "MusicLoad bytes of a.xm", "SetSync 2 2 0 0", "Start", "MusicPlay 2".
  return {std::string(old_module ? "MusicFree " : "StreamFree ") + std::to_string(old_handle),
          std::string(module ? "MusicLoad " : "StreamCreateFile ") + content(name),
          "SetSync " + h + " 2 0 0", "Start",
          module ? "MusicPlay " + h : "StreamPlay " + h + " 1 0"};
}

// The calls of two whole track changes, one after the other.
Calls one_after_the_other(Calls first, const Calls& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Calls calls_since(size_t first) {
  Calls all = fake_bass::calls();
  // The min keeps the start inside the list, so too few logged calls give an empty result and a
  // failed comparison instead of an invalid iterator.
  return Calls(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
}

DWORD current_handle() {
  const PlaybackState& s = playback_state();
  // The fake numbers modules and streams from one counter, so the handle alone does not tell the
  // kind.
  return s.is_module ? s.music_handle : s.stream_handle;
}

std::string playing() { return fake_bass::content_of(current_handle()); }

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_bass::reset();
    fake_rar::reset();
    playback_reset();
    for (const char* name : playlist) fake_rar::put(name, content(name));
  }
  void TearDown() override {
    // Shutdown comes before the count is read, so that damage found while closing is included.
    // Some tests have shut down already or never got through init, so it has to work then as well.
    playback_shutdown();
    EXPECT_EQ(fake_bass::damaged_stream_count(), 0);
    playback_reset();
  }
  void init(const char* const* list = playlist, int count = 6) {
    // A failed ASSERT leaves only this helper; the test body that called it goes on.
    ASSERT_EQ(playback_init(list, count), 1);
  }
};

// The part from the first dot on must match in full and in case: "song.b.xm" gives ".b.xm" and
// "a.xm2" gives ".xm2", so neither is a module, and "xm" has no dot at all.
TEST(KindOfTrack, ExactExtensionAfterTheFirstDot) {
  struct Case {
    const char* name;
    int module;
  } cases[] = {
      {"qib-siner.xm", 1}, {"a.mod", 1}, {"a.it", 1},  {"a.s3m", 1},
      {"a.mo3", 1},        {"a.XM", 0},  {"a.MOD", 0}, {"song.b.xm", 0},
      {"a.xm.bak", 0},     {"a.xm2", 0}, {"xm", 0},    {"qib-robot2.ogg", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(is_module_name(c.name), c.module) << c.name;
}

TEST_F(Playback, InitOpensTrackZeroWithoutPlayingIt) {
  init();
  EXPECT_EQ(fake_bass::calls(),
            (Calls{"Init -1 44100 32", "StreamCreateFile " + content(playlist[0]),
                   "SetSync 1 2 0 0", "Start"}));
  EXPECT_EQ(fake_rar::requests(),
            Calls{std::string(playlist[0]) + "|file_id.dis|" + EXPECTED_ARCHIVE_PASSWORD});
  play_track();
  // Playing reuses channel 1 from init, with no second load.
  EXPECT_EQ(calls_since(4), (Calls{"Start", "StreamPlay 1 1 0"}));
}

TEST_F(Playback, InitFailsWithoutOutputOrPlaylistAndLoadsNothing) {
  EXPECT_EQ(playback_init(nullptr, 6), 0);
  fake_bass::set_init_fails(true);
  EXPECT_EQ(playback_init(playlist, 6), 0);
  EXPECT_TRUE(fake_rar::requests().empty());
  // The library's load, free and play names for both kinds start with one of these words, so a sum
  // of 0 rules them all out.
  EXPECT_EQ(fake_bass::count_calls("Stream") + fake_bass::count_calls("Music"), 0);
}

TEST_F(Playback, ModuleBytesGoAtOnceStreamBytesStayUntilClosed) {
  init();
  // The library reads a stream in place, so the player has to keep the block while channel 1 is
  // open.
  EXPECT_NE(playback_state().stream_file, nullptr);

  next_track();  // the module
  EXPECT_EQ(calls_since(4), change_calls(false, 1, playlist[1], 2));
  EXPECT_EQ(playback_state().stream_file, nullptr);
  EXPECT_EQ(playback_state().stream_handle, 0u);
  EXPECT_EQ(playing(), content(playlist[1]));

  next_track();  // a stream again
  // Four calls from init and five from the first change put the second change at offset 9.
  EXPECT_EQ(calls_since(9), change_calls(true, 2, playlist[2], 3));
  EXPECT_NE(playback_state().stream_file, nullptr);
  EXPECT_EQ(fake_bass::live_channel_count(), 1);
}

TEST_F(Playback, ButtonsWrapBothWays) {
  init();
  previous_track();
  EXPECT_EQ(playback_state().track_index, 5);
  EXPECT_EQ(playing(), content(playlist[5]));
  next_track();
  EXPECT_EQ(playback_state().track_index, 0);
  EXPECT_EQ(playing(), content(playlist[0]));
}

TEST_F(Playback, EndOfTrackAdvancesAndLoopsThePlaylist) {
  init();
  play_track();
  // Seven steps on six tracks go past the wrap: step 6 lands on index 0 and step 7 on index 1.
  for (int step = 1; step <= 7; step++) {
    // The handle is read anew in each round because every change opens a new channel.
    fake_bass::end_channel(current_handle());
    EXPECT_EQ(playback_state().track_index, step % 6);
    EXPECT_EQ(playing(), content(playlist[step % 6]));
  }
  EXPECT_EQ(fake_bass::live_channel_count(), 1);
}

TEST_F(Playback, TrackInNeitherSourceStaysSilentAndIsSkippedCleanly) {
  const char* const list[] = {"a.ogg", "missing.ogg", "c.ogg"};
  fake_rar::put("a.ogg", content("a.ogg"));
  fake_rar::put("c.ogg", content("c.ogg"));
  init(list, 3);

  testing::internal::CaptureStdout();
  next_track();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Without bytes there is no load, sync or play call, but the old stream is still closed and
  // Start still comes.
  EXPECT_EQ(calls_since(4), (Calls{"StreamFree 1", "Start"}));
  EXPECT_EQ(playback_state().stream_file, nullptr);

  next_track();  // frees nothing for the silent track
  // The silent track used up no handle, so c.ogg becomes channel 2.
  EXPECT_EQ(calls_since(6), (Calls{"StreamCreateFile " + content("c.ogg"), "SetSync 2 2 0 0",
                                   "Start", "StreamPlay 2 1 0"}));
}

TEST_F(Playback, RefusedLoadsPrintTheErrorAndSetNoSync) {
  const char* const list[] = {"a.xm", "b.xm", "c.ogg"};
  for (const char* name : list) fake_rar::put(name, content(name));
  init(list, 3);  // a.xm loads as channel 1
  // Set after init so that a.xm still opens; both later loads then fail with this code, which has
  // to appear in the printed lines.
  fake_bass::set_load_error(41);

  testing::internal::CaptureStdout();
  next_track();  // b.xm refused: the closed a.xm is not freed a second time
  next_track();  // c.ogg refused: its bytes stay until it is closed
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "load failed with errorcode 41\nload failed with errorcode 41\n");
  EXPECT_EQ(calls_since(4), (Calls{"MusicFree 1", "MusicLoad " + content("b.xm"), "Start",
                                   "StreamCreateFile " + content("c.ogg"), "Start"}));
  EXPECT_NE(playback_state().stream_file, nullptr);
  // The one sync belongs to a.xm, from init.
  EXPECT_EQ(fake_bass::count_calls("SetSync"), 1);
}

// --- Pause, resume and stop ------------------------------------------------

// Each case starts from track 0 playing (channel 1) and runs its steps; the
// library calls and the status that follow are checked.
TEST_F(Playback, PauseResumeAndStopKeepBassSemantics) {
  enum Step { PAUSE, RESUME, STOP, NEXT };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Stopping is logged as ChannelPause too; the difference shows in the next resume, whose last
    // number is 0 to go on and 1 to restart. Stopping a paused track logs nothing more, yet the
    // resume after it ends in 1.
    Calls calls;
    PlayStatus status;
  } cases[] = {
      {"pause", {PAUSE}, {"ChannelPause 1"}, PLAY_STATUS_PAUSED},
      {"resume goes on",
       {PAUSE, RESUME},
       {"ChannelPause 1", "ChannelPlay 1 0"},
       PLAY_STATUS_PLAYING},
      {"stop then play restarts",
       {STOP, RESUME},
       {"ChannelPause 1", "ChannelPlay 1 1"},
       PLAY_STATUS_PLAYING},
      {"stop while paused restarts too",
       {PAUSE, STOP, RESUME},
       {"ChannelPause 1", "ChannelPlay 1 1"},
       PLAY_STATUS_PLAYING},
      {"repeats do nothing", {PAUSE, PAUSE, STOP, STOP}, {"ChannelPause 1"}, PLAY_STATUS_STOPPED},
      {"resume while playing does nothing", {RESUME}, {}, PLAY_STATUS_PLAYING},
      {"a change while paused plays",
       {PAUSE, NEXT},
       one_after_the_other({"ChannelPause 1"}, change_calls(false, 1, playlist[1], 2)),
       PLAY_STATUS_PLAYING},
      {"a change while stopped plays",
       {STOP, NEXT, PAUSE},
       one_after_the_other(
           {"ChannelPause 1"},
           one_after_the_other(change_calls(false, 1, playlist[1], 2), {"ChannelPause 2"})),
       PLAY_STATUS_PAUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh library for each case makes track 0 channel 1 again, which the expected texts rely
    // on.
    fake_bass::reset();
    playback_reset();
    init();
    EXPECT_EQ(play_status(), PLAY_STATUS_STOPPED) << "nothing plays before play_track";
    play_track();
    EXPECT_EQ(play_status(), PLAY_STATUS_PLAYING);
    // Taken after play_track, so that only the calls made by the steps are compared.
    size_t first = fake_bass::calls().size();
    for (Step step : c.steps) {
      if (step == PAUSE) pause_track();
      if (step == RESUME) resume_track();
      if (step == STOP) stop_track();
      if (step == NEXT) next_track();
    }
    EXPECT_EQ(calls_since(first), c.calls);
    EXPECT_EQ(play_status(), c.status);
    // Closes the player before the next round resets the library under it.
    playback_shutdown();
  }
}

TEST_F(Playback, PauseOfATrackWithoutChannelOnlyChangesTheStatus) {
  const char* const list[] = {"missing.ogg", "b.ogg"};
  fake_rar::put("b.ogg", content("b.ogg"));
  // Track 0 is the missing one: init still has to return 1, though no channel opens.
  init(list, 2);
  play_track();
  size_t first = fake_bass::calls().size();
  pause_track();
  EXPECT_EQ(play_status(), PLAY_STATUS_PAUSED);
  resume_track();
  EXPECT_EQ(play_status(), PLAY_STATUS_PLAYING);
  EXPECT_EQ(calls_since(first), Calls{});
}

TEST_F(Playback, NothingAnswersAfterShutdown) {
  init();
  play_track();
  playback_shutdown();
  size_t first = fake_bass::calls().size();
  pause_track();
  stop_track();
  resume_track();
  EXPECT_EQ(calls_since(first), Calls{});
  // The status stays as it was before shutdown; neither the shutdown nor the three calls after it
  // may change it.
  EXPECT_EQ(play_status(), PLAY_STATUS_PLAYING);
}

// --- What the media controls are told ---------------------------------------

std::atomic<int> told;
// No track has index -1, so a listener that never ran cannot pass for one. Atomic because the
// listener may run on another thread than the one that checks.
std::atomic<int> told_index{-1};
void tell() {
  told++;
  // Read at the moment of the call, so an index that is updated only after the listener runs would
  // show up as the old one.
  told_index = current_track();
}

TEST_F(Playback, TheListenerHearsEveryChangeWithItsTrackAlreadyCurrent) {
  told = 0;
  init();
  set_playback_listener(tell);
  play_track();
  EXPECT_EQ(told, 1);
  next_track();
  EXPECT_EQ(told, 2);
  EXPECT_EQ(told_index, 1);
  previous_track();
  previous_track();
  EXPECT_EQ(told, 4);
  // Two steps back from index 1 go to 0 and then wrap to 5.
  EXPECT_EQ(told_index, 5);
  EXPECT_EQ(current_track(), 5);
  // The fake gives one second per byte: "bytes of a.ogg" has 14 bytes and would last 14000000
  // microseconds.
  EXPECT_EQ(current_track_length_us(), int64_t(content(playlist[5]).size()) * 1000000);
  // A track's end, on the library's own thread.
  std::thread sync([] { fake_bass::end_channel(current_handle()); });
  sync.join();
  EXPECT_EQ(told, 5);
  EXPECT_EQ(told_index, 0);
  pause_track();
  resume_track();
  stop_track();
  // Five track events so far, plus one each for pause, resume and stop.
  EXPECT_EQ(told, 8);
  pause_track();  // no change, no word
  EXPECT_EQ(told, 8);
}

// --- Track changes from two threads ---------------------------------------
// The test thread plays the user-interface thread or the library's sync
// thread; fake_rar holds one change inside the archive reader so that the
// other thread's event arrives while that change is half done.

class PlaybackRace : public Playback {};

TEST_F(PlaybackRace, EndOfTrackDuringAButtonPressWaitsForNothingAndRunsAfterIt) {
  init();
  // Armed after init, whose own request would otherwise be the one that is held.
  fake_rar::hold_next_request();
  std::thread ui([] { next_track(); });
  fake_rar::wait_until_held();

  // The library's sync thread: must return although a change is under way.
  on_track_end(1, 1, 0, 0);
  // One request is from init and one is the held change; a third would mean that two changes
  // overlap.
  EXPECT_EQ(fake_rar::requests().size(), 2u);  // the second change has not started

  fake_rar::release();
  ui.join();
  // The track end arrived while the button's change was parked, and it must not be lost: the
  // button goes from index 0 to 1, then the track end goes on to 2.
  EXPECT_EQ(calls_since(4), one_after_the_other(change_calls(false, 1, playlist[1], 2),
                                                change_calls(true, 2, playlist[2], 3)));
  EXPECT_EQ(playback_state().track_index, 2);
}

TEST_F(PlaybackRace, ButtonPressDuringAnEndOfTrackChangeFollowsIt) {
  init();
  play_track();
  fake_rar::hold_next_request();
  std::thread sync([] { fake_bass::end_channel(1); });
  fake_rar::wait_until_held();
  std::thread ui([] { previous_track(); });

  // The button's thread may not have reached the player yet. The result is the same either way,
  // because the end-of-track change is already under way.
  fake_rar::release();
  sync.join();
  ui.join();
  // Offset 6 skips four calls from init and two from play_track. The track goes from 0 to 1 and
  // back to 0, which is loaded anew as channel 3.
  EXPECT_EQ(calls_since(6), one_after_the_other(change_calls(false, 1, playlist[1], 2),
                                                change_calls(true, 2, playlist[0], 3)));
  EXPECT_EQ(playback_state().track_index, 0);
}

TEST_F(PlaybackRace, ShutdownWaitsForAChangeInFlightAndStopsLaterOnes) {
  init();
  play_track();
  fake_rar::hold_next_request();
  std::thread sync([] { fake_bass::end_channel(1); });
  fake_rar::wait_until_held();
  std::thread ui([] { playback_shutdown(); });

  fake_rar::release();
  sync.join();
  ui.join();
  // Whichever thread gets on first after the release, no library call may follow Free.
  EXPECT_EQ(calls_since(6).back(), "Free");
  EXPECT_EQ(fake_bass::live_channel_count(), 0);
  EXPECT_EQ(playback_state().stream_file, nullptr);

  // An end-of-track event or a button after shutdown changes nothing.
  size_t requests = fake_rar::requests().size();
  // Names channel 2, the handle that the change in flight would have opened.
  on_track_end(1, 2, 0, 0);
  next_track();
  // A track change begins by asking the archive, so an unchanged count shows that neither event
  // started one.
  EXPECT_EQ(fake_rar::requests().size(), requests);
}

}  // namespace
