// End syncs and teardown of the audio layer with its output running (SDL's
// dummy driver plays in real time), the way the player uses them from two
// threads.
#include "tests/platform/audio/fixtures.h"
#include "tests/platform/audio/support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using fixtures::Bytes;
using namespace std::chrono_literals;

constexpr int RATE = 44100;

// Builds a stereo file of the given length. The frame count is truncated, so 0.05 s gives 2205
// frames.
Bytes short_wav(double seconds) {
  int frames = static_cast<int>(RATE * seconds);
  return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 2,
                                fixtures::sine(RATE, 2, frames, 440, 0.25));
}

// Linux keeps one directory per thread of the process under this path. Names starting with a dot
// are no threads, and -1 means that the path could not be opened.
int thread_count() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') n++;
  closedir(dir);
  return n;
}

// Spins instead of sleeping, so the calling thread is really at work while it holds a lock.
void busy_for(std::chrono::microseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Like the paused fixture of the loading tests, but with the device started: channels advance by
// themselves, and the tests wait for ends instead of rendering.
class RunningLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    support::use_driver("dummy");
    support::reset_ends();
    ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr)) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_Start());
  }
  void TearDown() override { BASS_Free(); }

  // Sets the sync before play, so that even a very short stream cannot end unnoticed. The stream
  // reads the bytes in place, so the caller keeps them until it is freed.
  HSTREAM start_stream(const Bytes& bytes, DWORD user) {
    HSTREAM h = BASS_StreamCreateFile(1, bytes.data(), 0, static_cast<DWORD>(bytes.size()), 0);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, support::record_end, user), 0u);
    EXPECT_TRUE(BASS_StreamPlay(h, 1, 0));
    return h;
  }
};

TEST_F(RunningLayer, EndSyncFiresOncePerChannelWithItsValuesOnTheLayersThread) {
  Bytes wav = short_wav(0.05);
  Bytes ogg = fixtures::make_ogg_vorbis(RATE, 2, fixtures::sine(RATE, 2, RATE / 10, 440, 0.25));
  Bytes mod = fixtures::make_mod(8);
  HSTREAM a = start_stream(wav, 11);
  HSTREAM b = start_stream(ogg, 12);
  HMUSIC m = BASS_MusicLoad(1, mod.data(), 0, static_cast<DWORD>(mod.size()), 0);
  ASSERT_NE(m, 0u);
  HSYNC ms = BASS_ChannelSetSync(m, BASS_SYNC_END, 0, support::record_end, 13);
  ASSERT_TRUE(BASS_MusicPlay(m));

  ASSERT_TRUE(support::wait_for_ends(3));
  // A second end call would come within a few callback periods.
  std::this_thread::sleep_for(200ms);
  std::vector<support::EndCall> calls = support::ends();
  ASSERT_EQ(calls.size(), 3u);
  // The order of the three ends is not fixed, so each call is matched by its user value: 11 is the
  // WAV, 12 the Ogg Vorbis and 13 the module.
  for (const support::EndCall& call : calls) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.thread, calls[0].thread);
    EXPECT_EQ(call.thread_name, "bass-sync");
    EXPECT_EQ(call.data, 0u);
    EXPECT_EQ(call.channel, call.user == 11 ? a : call.user == 12 ? b : m);
    if (call.user == 13) {
      EXPECT_EQ(call.sync, ms);
    }
  }
}

// The player's pattern: track changes under one application lock, both from
// the UI thread and from the end sync, each doing some work while it holds
// the lock, and the end sync freeing its own channel.
std::mutex player_lock;
// Guarded by player_lock, as is player_stream. They are globals because the sync procedure is a
// plain function pointer and can capture nothing.
const Bytes* player_track = nullptr;
HSTREAM player_stream = 0;
// Atomic because the test polls it without taking the lock. It counts only the changes made from
// the end sync.
std::atomic<int> player_changes{0};

// The caller must hold player_lock, which is not recursive. From the end sync, the stream freed
// here is the one whose end is being reported, so that free must not wait for the running
// procedure.
void change_track_locked() {
  busy_for(1ms);
  if (player_stream) BASS_StreamFree(player_stream);
  player_stream = BASS_StreamCreateFile(1, player_track->data(), 0,
                                        static_cast<DWORD>(player_track->size()), 0);
  BASS_ChannelSetSync(
      player_stream, BASS_SYNC_END, 0,
      [](HSYNC, DWORD, DWORD, DWORD) {
        std::lock_guard<std::mutex> lock(player_lock);
        change_track_locked();
        player_changes++;
      },
      0);
  BASS_StreamPlay(player_stream, 1, 0);
}

TEST_F(RunningLayer, TrackChangesFromTheSyncAndAnotherThreadDoNotDeadlock) {
  Bytes wav = short_wav(0.02);
  player_track = &wav;
  {
    std::lock_guard<std::mutex> lock(player_lock);
    change_track_locked();
  }
  // The lock is held through the sleep, so an end sync may be waiting for it while this thread
  // calls into the layer. A layer that waited for that sync inside BASS_StreamFree would hang
  // here.
  for (int i = 0; i < 30; i++) {
    std::lock_guard<std::mutex> lock(player_lock);
    change_track_locked();
    std::this_thread::sleep_for(5ms);
  }
  // The 20 ms track now has to change itself from its own end sync. The deadline turns a stalled
  // chain into a failed check instead of an endless wait.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (player_changes < 10 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(player_changes.load(), 10);
  std::lock_guard<std::mutex> lock(player_lock);
  EXPECT_TRUE(BASS_StreamFree(player_stream));
  player_stream = 0;
}

TEST_F(RunningLayer, AFreedChannelStopsAndNeverReportsItsEnd) {
  Bytes long_wav = short_wav(0.5);
  Bytes brief = short_wav(0.05);
  HSTREAM freed = start_stream(long_wav, 1);
  HSTREAM other = start_stream(brief, 2);
  // Long enough for both streams to be under way, and far from the 0.5 s end of the one freed
  // next.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(BASS_StreamFree(freed));
  EXPECT_FALSE(BASS_StreamPlay(freed, 1, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  ASSERT_TRUE(support::wait_for_ends(1));
  std::this_thread::sleep_for(700ms);  // past the end the freed one would have had
  std::vector<support::EndCall> calls = support::ends();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].channel, other);
}

// Set by the sync procedure on its own thread and read by the test, hence atomic.
std::atomic<bool> proc_started{false};
std::atomic<bool> proc_finished{false};

TEST(AudioTeardown, FreeWaitsForARunningSyncAndLeavesNoThread) {
  support::use_driver("dummy");
  // A first round lets tools start their own threads (ThreadSanitizer does).
  ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr));
  ASSERT_TRUE(BASS_Free());
  // Taken with the layer closed, so after the second round the count must come back to exactly
  // this value.
  int threads_before = thread_count();
  ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr));
  ASSERT_TRUE(BASS_Start());
  Bytes wav = short_wav(0.02);
  HSTREAM h = BASS_StreamCreateFile(1, wav.data(), 0, static_cast<DWORD>(wav.size()), 0);
  ASSERT_NE(h, 0u);
  BASS_ChannelSetSync(
      h, BASS_SYNC_END, 0,
      [](HSYNC, DWORD, DWORD, DWORD) {
        proc_started = true;
        std::this_thread::sleep_for(200ms);
        proc_finished = true;
      },
      0);
  BASS_StreamPlay(h, 1, 0);
  while (!proc_started) std::this_thread::sleep_for(1ms);
  // Called while the procedure is still in its 200 ms sleep. Free has to wait for it, so
  // proc_finished must be true as soon as this returns.
  EXPECT_TRUE(BASS_Free());
  EXPECT_TRUE(proc_finished);
  EXPECT_EQ(thread_count(), threads_before);
  // With the layer closed, the old handle gives the init error and not the handle error.
  EXPECT_FALSE(BASS_StreamFree(h));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// -1 until BASS_Free has returned inside the sync; then its result, 0 or 1.
std::atomic<int> free_from_sync_result{-1};

// The procedure runs on the layer's own sync thread. A free that waited for that thread to end
// would wait for itself, so this case needs a path of its own.
TEST(AudioTeardown, FreeFromInsideASyncProcedureReturns) {
  support::use_driver("dummy");
  ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr));
  ASSERT_TRUE(BASS_Start());
  Bytes wav = short_wav(0.02);
  HSTREAM h = BASS_StreamCreateFile(1, wav.data(), 0, static_cast<DWORD>(wav.size()), 0);
  BASS_ChannelSetSync(
      h, BASS_SYNC_END, 0, [](HSYNC, DWORD, DWORD, DWORD) { free_from_sync_result = BASS_Free(); },
      0);
  BASS_StreamPlay(h, 1, 0);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (free_from_sync_result < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(free_from_sync_result.load(), 1);
  // The layer is closed and can open again.
  EXPECT_TRUE(BASS_Init(-1, RATE, 32, nullptr));
  EXPECT_TRUE(BASS_Free());
}

}  // namespace
