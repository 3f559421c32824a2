// playback.cpp - the playlist on the audio library.
//
// Every track change holds change_lock from its first step to its last.
// The audio library's sync thread must never wait (the library's BASS_Free
// waits for a running sync procedure, so a sync procedure blocked on our lock
// could deadlock shutdown); it therefore only counts the event in
// pending_track_ends and tries the lock. Whoever holds the lock runs the
// counted events before it lets go, and tries again after letting go, so no
// event is lost and no change overlaps another.
#include "playback/playback.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "playback/playback_testing.h"

namespace musicdisk {

static PlaybackState playback;
static std::mutex change_lock;
static bool shutting_down;  // guarded by change_lock
static std::atomic<int> pending_track_ends;
// Copies of what the desktop's media controls read, written under change_lock.
static std::atomic<int> status{PLAY_STATUS_STOPPED};
static std::atomic<int> shown_index{0};
static std::atomic<int64_t> shown_length_us{-1};
static std::atomic<void (*)()> listener{nullptr};

static const char* const MODULE_EXTENSIONS[] = {".xm", ".mod", ".it", ".s3m", ".mo3"};

// BASS_Init values: default device, 44.1 kHz, the flags the library expects.
static const int OUTPUT_DEVICE = -1;
static const DWORD OUTPUT_FREQUENCY = 44100;
static const DWORD OUTPUT_FLAGS = 32;

bool is_module_name(const char* name) {
  const char* rest = strchr(name, '.');
  if (!rest) return false;
  for (const char* extension : MODULE_EXTENSIONS)
    if (strcmp(rest, extension) == 0) return true;
  return false;
}

static void report_failed_load() {
  printf("load failed with errorcode %i\n", BASS_ErrorGetCode());
  fflush(stdout);
}

static void open_track(const char* name) {
  if (!name) return;
  playback.is_module = is_module_name(name);
  LoadedFile* file = load_track_file(name);
  if (!file) return;

  if (playback.is_module) {
    // The library copies what it needs; the bytes go at once.
    playback.music_handle = BASS_MusicLoad(1, file->bytes, 0, file->size, 0);
    if (playback.music_handle == 0)
      report_failed_load();
    else
      BASS_ChannelSetSync(playback.music_handle, BASS_SYNC_END, 0, on_track_end, 0);
    free_loaded_file(file);
    return;
  }
  // A stream is decoded from these bytes in place while it plays.
  playback.stream_handle = BASS_StreamCreateFile(1, file->bytes, 0, file->size, 0);
  playback.stream_file = file;
  if (playback.stream_handle == 0)
    report_failed_load();
  else
    BASS_ChannelSetSync(playback.stream_handle, BASS_SYNC_END, 0, on_track_end, 0);
}

static void close_track() {
  if (playback.is_module) {
    if (playback.music_handle) BASS_MusicFree(playback.music_handle);
    playback.music_handle = 0;
    return;
  }
  // The channel first: the library reads the bytes until it is gone.
  if (playback.stream_handle) BASS_StreamFree(playback.stream_handle);
  playback.stream_handle = 0;
  if (playback.stream_file) free_loaded_file(playback.stream_file);
  playback.stream_file = nullptr;
}

static void play_current_track() {
  BASS_Start();
  if (playback.is_module && playback.music_handle)
    BASS_MusicPlay(playback.music_handle);
  else if (!playback.is_module && playback.stream_handle)
    BASS_StreamPlay(playback.stream_handle, 1, 0);
}

static DWORD current_channel() {
  return playback.is_module ? playback.music_handle : playback.stream_handle;
}

// -1 when the channel or its length is unknown.
static int64_t channel_length_us(DWORD channel) {
  if (!channel) return -1;
  QWORD bytes = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
  if (bytes == ~QWORD(0)) return -1;
  double seconds = BASS_ChannelBytes2Seconds(channel, bytes);
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds * 1e6);
}

// The caller holds change_lock.
static void set_status(PlayStatus now) {
  status.store(now);
  shown_index.store(playback.track_index);
  if (void (*tell)() = listener.load()) tell();
}

// One whole track change; the caller holds change_lock.
static void change_track(int step) {
  if (!playback.playlist || shutting_down) return;
  playback.track_index += step;
  if (playback.track_index > playback.track_count - 1) playback.track_index = 0;
  if (playback.track_index < 0) playback.track_index = playback.track_count - 1;
  close_track();
  if (playback.playlist[playback.track_index]) open_track(playback.playlist[playback.track_index]);
  play_current_track();
  shown_length_us.store(channel_length_us(current_channel()));
  set_status(PLAY_STATUS_PLAYING);
}

static void run_pending_track_ends() {
  while (pending_track_ends.load() > 0 && change_lock.try_lock()) {
    while (pending_track_ends.load() > 0) {
      pending_track_ends.fetch_sub(1);
      change_track(+1);
    }
    change_lock.unlock();
  }
}

int playback_init(const char* const* playlist, int count) {
  // A playlist without entries has no track 0 to open.
  if (!playlist || count < 1) return 0;
  std::lock_guard<std::mutex> hold(change_lock);
  playback.playlist = playlist;
  playback.track_count = count;
  if (!BASS_Init(OUTPUT_DEVICE, OUTPUT_FREQUENCY, OUTPUT_FLAGS, nullptr)) return 0;
  playback.track_index = 0;
  open_track(playlist[0]);
  shown_index.store(0);
  shown_length_us.store(channel_length_us(current_channel()));
  BASS_Start();
  return 1;
}

void play_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    if (!shutting_down) {
      play_current_track();
      set_status(PLAY_STATUS_PLAYING);
    }
  }
  run_pending_track_ends();
}

// Results of the library's pause and play are ignored, as those of the other
// play calls: a track without a channel, or one that has just ended (its end
// is already on its way), keeps the status the listener asked for.
void pause_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    if (shutting_down || status.load() != PLAY_STATUS_PLAYING) return;
    if (DWORD channel = current_channel()) BASS_ChannelPause(channel);
    set_status(PLAY_STATUS_PAUSED);
  }
  run_pending_track_ends();
}

void resume_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    int was = status.load();
    if (shutting_down || was == PLAY_STATUS_PLAYING) return;
    if (DWORD channel = current_channel()) BASS_ChannelPlay(channel, was == PLAY_STATUS_STOPPED);
    set_status(PLAY_STATUS_PLAYING);
  }
  run_pending_track_ends();
}

void stop_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    int was = status.load();
    if (shutting_down || was == PLAY_STATUS_STOPPED) return;
    DWORD channel = current_channel();
    if (channel && was == PLAY_STATUS_PLAYING) BASS_ChannelPause(channel);
    set_status(PLAY_STATUS_STOPPED);
  }
  run_pending_track_ends();
}

PlayStatus play_status() { return static_cast<PlayStatus>(status.load()); }

int current_track() { return shown_index.load(); }

int64_t current_track_length_us() { return shown_length_us.load(); }

void set_playback_listener(void (*tell)()) { listener.store(tell); }

void next_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    change_track(+1);
  }
  run_pending_track_ends();
}

void previous_track() {
  {
    std::lock_guard<std::mutex> hold(change_lock);
    change_track(-1);
  }
  run_pending_track_ends();
}

void playback_shutdown() {
  // Holding the lock through BASS_Free is safe: a sync procedure that is
  // running never waits for it.
  std::lock_guard<std::mutex> hold(change_lock);
  shutting_down = true;
  close_track();
  BASS_Free();
}

void on_track_end(HSYNC, DWORD, DWORD, DWORD) {
  pending_track_ends.fetch_add(1);
  run_pending_track_ends();
}

const PlaybackState& playback_state() { return playback; }

void playback_reset() {
  std::lock_guard<std::mutex> hold(change_lock);
  playback = PlaybackState{};
  shutting_down = false;
  pending_track_ends.store(0);
  status.store(PLAY_STATUS_STOPPED);
  shown_index.store(0);
  shown_length_us.store(-1);
  listener.store(nullptr);
}

}  // namespace musicdisk
