// channels.cpp - the calls on channels (load, sync, play, pause, length, free,
// their audio for a caller) over the channel table, the lock that guards the
// layer, and the calling thread's error code.
#include "platform/audio/bass_decode.h"
#include "platform/audio/bass_internal.h"

#include <algorithm>
#include <cstddef>
#include <new>

using bass_sdl::Channel;
using bass_sdl::fail;
using bass_sdl::Kind;
using bass_sdl::mix_lock;
using bass_sdl::Output;
using bass_sdl::OUTPUT_CHANNELS;
using bass_sdl::succeed;

namespace {

thread_local int last_error = BASS_OK;

std::mutex layer_lock;  // mix_lock()
// Guarded by layer_lock.
std::vector<Channel*> channels;
DWORD last_channel_handle = 0;
DWORD last_sync_handle = 0;

DWORD next_handle(DWORD* last) {
  if (++*last == 0) ++*last;
  return *last;
}

Channel* find_channel(DWORD handle) {
  for (Channel* c : channels)
    if (c->handle == handle) return c;
  return nullptr;
}

// Puts a new channel into the table; destroys it when the layer was freed
// meanwhile.
DWORD add_channel(Channel* c) {
  std::unique_lock<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) {
    lock.unlock();
    bass_sdl::destroy_channel(c);
    return fail(BASS_ERROR_INIT);
  }
  try {
    channels.push_back(c);
  } catch (const std::bad_alloc&) {
    lock.unlock();
    bass_sdl::destroy_channel(c);
    return fail(BASS_ERROR_MEM);
  }
  c->handle = next_handle(&last_channel_handle);
  return succeed(c->handle);
}

// Takes a channel of the given kind out of the table, so that the callback and
// the sync thread no longer see it.
Channel* remove_channel(DWORD handle, Kind kind) {
  std::lock_guard<std::mutex> lock(mix_lock());
  for (size_t i = 0; i < channels.size(); i++) {
    Channel* c = channels[i];
    if (c->handle == handle && c->kind == kind) {
      channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
      return c;
    }
  }
  return nullptr;
}

bool is_initialised() {
  std::lock_guard<std::mutex> lock(mix_lock());
  return bass_sdl::is_on();
}

BOOL free_channel(DWORD handle, Kind kind) {
  Channel* c = remove_channel(handle, kind);
  if (!c) return fail(is_initialised() ? BASS_ERROR_HANDLE : BASS_ERROR_INIT);
  bass_sdl::destroy_channel(c);
  return succeed(1);
}

// Under mix_lock.
void restart(Channel* c) {
  if (!c->rendered) return;
  bass_sdl::rewind_decoder(c);
  c->rendered = false;
  c->ended = false;
  c->syncs_fired = 0;
}

// Checks the arguments of a load from memory and finds the output's format.
// Returns 0 or an error code.
int check_load(BOOL mem, const void* file, DWORD length, Output* output) {
  if (!mem || !file) return BASS_ERROR_ILLPARAM;
  // Without a length the decoder would read a buffer of unknown size.
  if (length == 0) return BASS_ERROR_FORMAT;
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return BASS_ERROR_INIT;
  *output = bass_sdl::output_format();
  return BASS_OK;
}

// `kind` null: a channel of either kind.
BOOL play_channel(DWORD handle, const Kind* kind, bool from_start) {
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c || (kind && c->kind != *kind)) return fail(BASS_ERROR_HANDLE);
  if (from_start || c->ended) restart(c);
  c->playing = true;
  return succeed(1);
}

}  // namespace

namespace bass_sdl {

int fail(int code) {
  last_error = code;
  return 0;
}

DWORD succeed(DWORD result) {
  last_error = BASS_OK;
  return result;
}

std::mutex& mix_lock() { return layer_lock; }

const std::vector<Channel*>& channel_table() { return channels; }

void take_channels(std::vector<Channel*>* gone) { gone->swap(channels); }

}  // namespace bass_sdl

// --- The library's functions ---

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD) {
  Output output{};
  int error = check_load(mem, file, length, &output);
  if (error != BASS_OK) return fail(error);
  Channel* c = bass_sdl::open_module(static_cast<const unsigned char*>(file) + offset, length);
  return c ? add_channel(c) : 0;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD) {
  Output output{};
  int error = check_load(mem, file, length, &output);
  if (error != BASS_OK) return fail(error);
  Channel* c =
      bass_sdl::open_stream(static_cast<const unsigned char*>(file) + offset, length, output);
  return c ? add_channel(c) : 0;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD, SYNCPROC* proc, DWORD user) {
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE);
  if (type != BASS_SYNC_END || !proc) return fail(BASS_ERROR_ILLPARAM);
  HSYNC sync = next_handle(&last_sync_handle);
  try {
    c->syncs.push_back(bass_sdl::Sync{sync, proc, user});
  } catch (const std::bad_alloc&) {
    return fail(BASS_ERROR_MEM);
  }
  // An end that has been reported already is not reported again to a sync set
  // after it; one still being reported includes the new sync.
  if (c->ended && c->syncs_fired == c->syncs.size() - 1) c->syncs_fired++;
  return succeed(sync);
}

BOOL BASS_MusicPlay(HMUSIC handle) {
  const Kind module = Kind::MODULE;
  return play_channel(handle, &module, false);
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD) {
  const Kind stream = Kind::STREAM;
  return play_channel(handle, &stream, flush != 0);
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  return play_channel(handle, nullptr, restart != 0);
}

// The mixer simply skips a channel that is not playing; its decoder keeps its
// place, so resuming continues with the very next frame.
BOOL BASS_ChannelPause(DWORD handle) {
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE);
  if (!c->playing) return fail(BASS_ERROR_NOPLAY);
  c->playing = false;
  return succeed(1);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  constexpr QWORD failed = ~QWORD(0);
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT), failed;
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE), failed;
  if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLPARAM), failed;
  const int output_rate = bass_sdl::output_format().rate;
  double frames = c->kind == Kind::MODULE
                      ? openmpt_module_get_duration_seconds(c->module) * output_rate
                      : double(c->source_length) * output_rate / c->source_rate;
  succeed(1);
  return QWORD(frames) * OUTPUT_CHANNELS * sizeof(int16_t);
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD position) {
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT), -1.0;
  if (!find_channel(handle)) return fail(BASS_ERROR_HANDLE), -1.0;
  succeed(1);
  const int output_rate = bass_sdl::output_format().rate;
  return double(position) / (double(output_rate) * OUTPUT_CHANNELS * sizeof(int16_t));
}

BOOL BASS_MusicFree(HMUSIC handle) { return free_channel(handle, Kind::MODULE); }

BOOL BASS_StreamFree(HSTREAM handle) { return free_channel(handle, Kind::STREAM); }

int BASS_ErrorGetCode() { return last_error; }

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  constexpr DWORD failed = ~DWORD(0);
  std::lock_guard<std::mutex> lock(mix_lock());
  if (!bass_sdl::is_on()) return fail(BASS_ERROR_INIT), failed;
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE), failed;
  if (!(length & BASS_DATA_FLOAT) || !buffer || c->playing)
    return fail(BASS_ERROR_ILLPARAM), failed;
  constexpr DWORD frame_bytes = OUTPUT_CHANNELS * sizeof(float);
  int frames = static_cast<int>(std::min<DWORD>(length & ~BASS_DATA_FLOAT, 1u << 28) / frame_bytes);
  succeed(1);
  if (c->ended || frames == 0) return 0;
  float* out = static_cast<float*>(buffer);
  int got = bass_sdl::render_channel(c, out, frames);
  c->rendered = true;
  if (got < frames) {
    // Its audio went to the caller, not the output: nothing to report.
    c->ended = true;
    c->syncs_fired = c->syncs.size();
  }
  return static_cast<DWORD>(got) * frame_bytes;
}
