// fake_bass.cpp - see fake_bass.h.
#include "fake_bass.h"

#include <map>
#include <mutex>

namespace fake_bass {

// Plays the part of the audio library by keeping a map from handle to open channel and a text log,
// both guarded by one mutex. The load functions add a channel, the sync, play and pause functions
// look its handle up, and the free functions remove it. A load copies the bytes and, for a stream,
// also keeps the caller's pointer, so that later reads through the pointer can be compared with
// the copy. Tests call reset first, then drive the player and read the log and counters.
struct Channel {
  bool module;
  const uint8_t* bytes;  // a stream's bytes, read in place; null for a module
  std::string content;   // what the bytes held at load time
  // Null until BASS_ChannelSetSync stores a callback; end_channel has nothing to run before that.
  SYNCPROC* sync;
};

static std::mutex lock;
static std::vector<std::string> log;
static std::map<DWORD, Channel> channels;
// reset sets this to 1, so that no channel gets 0, the value a failed load returns.
static DWORD next_handle;
static bool init_fails;
static int load_error;
static int last_error;
static int damaged_streams;
static const QWORD BYTES_PER_SECOND = 44100 * 4;

void reset() {
  std::lock_guard<std::mutex> hold(lock);
  log.clear();
  channels.clear();
  next_handle = 1;
  init_fails = false;
  load_error = 0;
  last_error = BASS_OK;
  damaged_streams = 0;
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> hold(lock);
  return log;
}

int count_calls(const std::string& prefix) {
  int n = 0;
  // calls() returns a copy and has let go of the lock by then; this function must not hold the
  // lock itself, as the mutex is not recursive.
  for (const std::string& call : calls())
    if (call.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

void set_init_fails(bool fails) { init_fails = fails; }
void set_load_error(int code) { load_error = code; }

std::string content_of(DWORD handle) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = channels.find(handle);
  return it == channels.end() ? "" : it->second.content;
}

int live_channel_count() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(channels.size());
}

int damaged_stream_count() {
  std::lock_guard<std::mutex> hold(lock);
  return damaged_streams;
}

// Reads a stream's bytes the way a decoder would; under AddressSanitizer a
// block released too early shows up right here.
static void check_stream_bytes(const Channel& channel) {
  if (channel.module) return;
  // The length comes from the copy made at load time, so the whole original block is read and must
  // still be allocated.
  std::string now(reinterpret_cast<const char*>(channel.bytes), channel.content.size());
  if (now != channel.content) damaged_streams++;
}

void end_channel(DWORD handle) {
  SYNCPROC* sync = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = channels.find(handle);
    if (it == channels.end()) return;
    check_stream_bytes(it->second);
    // Copied out so that it can run after the lock is released: a sync that changes the track
    // frees this channel and loads another, and both take the same lock.
    sync = it->second.sync;
  }
  // Never while holding our own lock, as the real library promises.
  if (sync) sync(1, handle, 0, 0);
}

static std::string number(long long value) { return std::to_string(value); }

static DWORD load(bool module, const void* file, DWORD length) {
  std::lock_guard<std::mutex> hold(lock);
  std::string content(static_cast<const char*>(file), length);
  log.push_back(std::string(module ? "MusicLoad " : "StreamCreateFile ") + content);
  // The call is already in the log here, so refused loads show up in calls() too. Empty input is
  // refused even when no error was set.
  if (load_error || length == 0) {
    last_error = load_error ? load_error : BASS_ERROR_ILLPARAM;
    return 0;
  }
  DWORD handle = next_handle++;
  // A module keeps no pointer, so its bytes may be released once the load returns.
  channels[handle] =
      Channel{module, module ? nullptr : static_cast<const uint8_t*>(file), content, nullptr};
  last_error = BASS_OK;
  return handle;
}

static BOOL free_channel(bool module, DWORD handle) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back(std::string(module ? "MusicFree " : "StreamFree ") + number(handle));
  auto it = channels.find(handle);
  // A handle of the other kind is refused and stays open, but the attempt is logged.
  if (it == channels.end() || it->second.module != module) return 0;
  // The last look at a stream's bytes, so the owner may release them only after this call.
  check_stream_bytes(it->second);
  channels.erase(it);
  return 1;
}

}  // namespace fake_bass

using namespace fake_bass;

BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND_BASS_OWNER) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("Init " + number(device) + " " + number(freq) + " " + number(flags));
  return init_fails ? 0 : 1;
}

BOOL BASS_Start() {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("Start");
  return 1;
}

BOOL BASS_Free() {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("Free");
  // Handles go on counting from here; only reset starts them at 1 again.
  channels.clear();
  return 1;
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags) {
  // Only loads from memory, at offset 0 and without flags, are accepted; others return 0 with no
  // log line and no new error code.
  if (!mem || !file || offset || flags) return 0;
  return load(true, file, length);
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags) {
  if (!mem || !file || offset || flags) return 0;
  return load(false, file, length);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, DWORD user) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("SetSync " + number(handle) + " " + number(type) + " " + number(param) + " " +
                number(user));
  auto it = channels.find(handle);
  if (it == channels.end()) return 0;
  it->second.sync = proc;
  return 1;
}

BOOL BASS_MusicPlay(HMUSIC handle) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("MusicPlay " + number(handle));
  return channels.count(handle);
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("StreamPlay " + number(handle) + " " + number(flush) + " " + number(flags));
  return channels.count(handle);
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("ChannelPlay " + number(handle) + " " + number(restart));
  return channels.count(handle);
}

BOOL BASS_ChannelPause(DWORD handle) {
  std::lock_guard<std::mutex> hold(lock);
  log.push_back("ChannelPause " + number(handle));
  return channels.count(handle);
}

// Reads that change nothing are not logged. A channel lasts one second per
// byte it was loaded from.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = channels.find(handle);
  // Three bytes of content give 3 * 176400 = 529200, which BASS_ChannelBytes2Seconds turns back
  // into 3 seconds.
  return it == channels.end() ? ~QWORD(0) : QWORD(it->second.content.size()) * BYTES_PER_SECOND;
}

double BASS_ChannelBytes2Seconds(DWORD, QWORD position) {
  return double(position) / BYTES_PER_SECOND;
}

BOOL BASS_MusicFree(HMUSIC handle) { return free_channel(true, handle); }
BOOL BASS_StreamFree(HSTREAM handle) { return free_channel(false, handle); }

int BASS_ErrorGetCode() {
  std::lock_guard<std::mutex> hold(lock);
  return last_error;
}
