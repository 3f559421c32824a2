// bass_sdl.cpp - the audio library the player calls, on SDL2 audio output,
// libopenmpt for tracker modules, libsndfile for streams and libsamplerate
// for their rates.
//
// One lock, mix_lock, guards the channel table and everything the device
// callback reads. The callback holds it while it mixes one block; every other
// holder keeps it only for a table update, so a track change never stalls the
// output. Decoders are built and destroyed outside it.
//
// End syncs: the callback only marks a channel as ended and posts a semaphore.
// The sync thread wakes, picks one pending sync under mix_lock, releases the
// lock and only then calls the procedure, which may therefore free channels and
// create new ones.
#include "platform/audio/bass.h"
#include "platform/audio/bass_decode.h"
#include "platform/audio/bass_render.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Frames mixed per step. A stream decodes at most one block ahead of its
// resampler, which bounds its buffers.
constexpr int BLOCK_FRAMES = 1024;
constexpr int OUTPUT_CHANNELS = 2;
constexpr DWORD DEFAULT_RATE = 44100;
// Hard-panned Amiga channels at libopenmpt's 100% are tiring on headphones.
constexpr int STEREO_SEPARATION_PERCENT = 50;
// SDL's channel conversion takes up to 8 channels.
constexpr int MAX_SOURCE_CHANNELS = 8;
constexpr int MAX_SOURCE_RATE = 384000;

thread_local int last_error = BASS_OK;

int fail(int code) {
  last_error = code;
  return 0;
}

DWORD succeed(DWORD result) {
  last_error = BASS_OK;
  return result;
}

enum class Kind { MODULE, STREAM };

struct Sync {
  HSYNC handle;
  SYNCPROC* proc;
  DWORD user;
};

// A stream's bytes, read in place through libsndfile's virtual I/O.
struct MemoryFile {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t pos;
};

// A stream that is not stereo at the output's rate is converted in the order
// SDL_AudioStream uses: more than two channels are mixed down to stereo, then
// resampled, and a mono stream is resampled and then copied to both sides.
// The resampler is libsamplerate, driven here rather than through
// SDL_AudioStream, so that it makes only the frames the mixer asks for: SDL
// resamples at least 512 source frames at a time, which for a stream at a few
// hundred hertz is a second of output in one device callback.
struct Channel {
  DWORD handle = 0;
  Kind kind = Kind::MODULE;
  openmpt_module* module = nullptr;

  SNDFILE* sound_file = nullptr;
  MemoryFile file{};
  int source_channels = 0;
  int source_rate = 0;
  int64_t source_length = 0;       // frames, as the file's header says
  SDL_AudioCVT to_stereo{};        // needed unless the source is stereo
  SRC_STATE* resampler = nullptr;  // null at the output's rate
  int resampled_channels = 0;      // what the resampler works on: mono or stereo
  std::vector<float> decoded;      // one block of source frames
  int pending_frames = 0;          // of `decoded`, still to be resampled
  int pending_at = 0;              // where they start, in frames
  bool source_done = false;        // the decoder has nothing more
  int64_t source_frames = 0;       // decoded so far
  int64_t converted_frames = 0;    // resampled so far

  bool playing = false;
  bool rendered = false;  // mixed since it last started from the top
  bool ended = false;
  std::vector<Sync> syncs;
  size_t syncs_fired = 0;  // of this end; all fired when == syncs.size()
};

// The sync thread's own record. When BASS_Free runs on the sync thread itself
// the thread cannot be joined; it is detached and frees this on its way out.
struct SyncWorker {
  SDL_sem* wake = nullptr;
  SDL_Thread* thread = nullptr;
  std::atomic<SDL_threadID> id{0};  // set by the thread itself
  std::atomic<bool> stop{false};
  bool detached = false;  // written and read only by the sync thread
};

// BASS_Init and BASS_Free do their slow work outside mix_lock; the two passing
// states keep a second Init or Free from starting meanwhile.
enum class State { OFF, STARTING, ON, STOPPING };

// Guards everything below.
std::mutex mix_lock;
State state = State::OFF;
SDL_AudioDeviceID device = 0;
int output_rate = 0;
int resampler_type = SRC_SINC_MEDIUM_QUALITY;  // libsamplerate's converter
std::vector<Channel*> channels;
std::vector<float> mix_block;      // BLOCK_FRAMES stereo frames
std::vector<float> channel_block;  // one channel's share of a block
SyncWorker* worker = nullptr;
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

// --- Channel creation and destruction (outside mix_lock) ---

// What a load needs to know of the output.
struct Output {
  int rate;
  int resampler;
};

void destroy_channel(Channel* c) {
  if (!c) return;
  if (c->module) openmpt_module_destroy(c->module);
  if (c->sound_file) sf_close(c->sound_file);
  if (c->resampler) src_delete(c->resampler);
  delete c;
}

sf_count_t memory_length(void* user) { return static_cast<MemoryFile*>(user)->size; }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return f->pos;
}

sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  if (count <= 0 || f->pos >= f->size) return 0;
  if (count > f->size - f->pos) count = f->size - f->pos;
  std::memcpy(out, f->data + f->pos, static_cast<size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

SF_VIRTUAL_IO memory_io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};

// Loads a module; sets the error code and returns null on failure.
Channel* open_module(const void* bytes, DWORD length) {
  int error = OPENMPT_ERROR_OK;
  const char* message = nullptr;
  openmpt_module* m = openmpt_module_create_from_memory2(bytes, length, openmpt_log_func_silent,
                                                         nullptr, openmpt_error_func_store, nullptr,
                                                         &error, &message, nullptr);
  if (message) openmpt_free_string(message);
  if (!m) {
    fail(error == OPENMPT_ERROR_OUT_OF_MEMORY ? BASS_ERROR_MEM : BASS_ERROR_FORMAT);
    return nullptr;
  }
  openmpt_module_set_repeat_count(m, 0);
  openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT,
                                  STEREO_SEPARATION_PERCENT);
  Channel* c = new (std::nothrow) Channel;
  if (!c) {
    openmpt_module_destroy(m);
    fail(BASS_ERROR_MEM);
    return nullptr;
  }
  c->kind = Kind::MODULE;
  c->module = m;
  return c;
}

// Opens a stream on bytes that stay in place; sets the error code and returns
// null on failure.
Channel* open_stream(const void* bytes, DWORD length, const Output& output) {
  Channel* c = new (std::nothrow) Channel;
  if (!c) {
    fail(BASS_ERROR_MEM);
    return nullptr;
  }
  c->kind = Kind::STREAM;
  c->file = MemoryFile{static_cast<const unsigned char*>(bytes), length, 0};
  SF_INFO info{};
  c->sound_file = sf_open_virtual(&memory_io, SFM_READ, &info, &c->file);
  if (!c->sound_file || info.channels < 1 || info.channels > MAX_SOURCE_CHANNELS ||
      info.samplerate < 1 || info.samplerate > MAX_SOURCE_RATE) {
    destroy_channel(c);
    fail(BASS_ERROR_FORMAT);
    return nullptr;
  }
  c->source_channels = info.channels;
  c->source_rate = info.samplerate;
  c->source_length = info.frames;
  c->resampled_channels = std::min(info.channels, OUTPUT_CHANNELS);
  if (info.channels != OUTPUT_CHANNELS &&
      SDL_BuildAudioCVT(&c->to_stereo, AUDIO_F32SYS, static_cast<Uint8>(info.channels),
                        info.samplerate, AUDIO_F32SYS, OUTPUT_CHANNELS, info.samplerate) < 0) {
    destroy_channel(c);
    fail(BASS_ERROR_FORMAT);
    return nullptr;
  }
  if (info.samplerate != output.rate) {
    // Short of memory: the converter and the channel count are always valid.
    int error = 0;
    c->resampler = src_new(output.resampler, c->resampled_channels, &error);
    if (!c->resampler) {
      destroy_channel(c);
      fail(BASS_ERROR_MEM);
      return nullptr;
    }
  }
  try {
    c->decoded.resize(static_cast<size_t>(BLOCK_FRAMES) * info.channels *
                      std::max(1, c->to_stereo.len_mult));
  } catch (const std::bad_alloc&) {
    destroy_channel(c);
    fail(BASS_ERROR_MEM);
    return nullptr;
  }
  return c;
}

// Puts a new channel into the table; destroys it when the layer was freed
// meanwhile.
DWORD add_channel(Channel* c) {
  std::unique_lock<std::mutex> lock(mix_lock);
  if (state != State::ON) {
    lock.unlock();
    destroy_channel(c);
    return fail(BASS_ERROR_INIT);
  }
  try {
    channels.push_back(c);
  } catch (const std::bad_alloc&) {
    lock.unlock();
    destroy_channel(c);
    return fail(BASS_ERROR_MEM);
  }
  c->handle = next_handle(&last_channel_handle);
  return succeed(c->handle);
}

// Takes a channel of the given kind out of the table, so that the callback and
// the sync thread no longer see it.
Channel* remove_channel(DWORD handle, Kind kind) {
  std::lock_guard<std::mutex> lock(mix_lock);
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
  std::lock_guard<std::mutex> lock(mix_lock);
  return state == State::ON;
}

BOOL free_channel(DWORD handle, Kind kind) {
  Channel* c = remove_channel(handle, kind);
  if (!c) return fail(is_initialised() ? BASS_ERROR_HANDLE : BASS_ERROR_INIT);
  destroy_channel(c);
  return succeed(1);
}

// --- Mixing (under mix_lock) ---

void restart(Channel* c) {
  if (!c->rendered) return;
  if (c->module) {
    openmpt_module_set_position_seconds(c->module, 0.0);
  } else {
    sf_seek(c->sound_file, 0, SEEK_SET);
    if (c->resampler) src_reset(c->resampler);
    c->pending_frames = 0;
    c->pending_at = 0;
    c->source_done = false;
    c->source_frames = 0;
    c->converted_frames = 0;
  }
  c->rendered = false;
  c->ended = false;
  c->syncs_fired = 0;
}

// Fills `out` with up to `frames` stereo frames of a module; fewer means its end.
int render_module(Channel* c, float* out, int frames) {
  int done = 0;
  while (done < frames) {
    size_t got = openmpt_module_read_interleaved_float_stereo(
        c->module, output_rate, static_cast<size_t>(frames - done), out + done * OUTPUT_CHANNELS);
    if (got == 0) break;
    done += static_cast<int>(got);
  }
  return done;
}

// SDL's step of a stream to stereo (its mixdown, or a mono frame copied to
// both sides), in place on `frames` source frames; `samples` has room for the
// step's output. Returns the stereo frames made.
int convert_to_stereo(Channel* c, float* samples, int frames) {
  SDL_AudioCVT& cvt = c->to_stereo;
  cvt.buf = reinterpret_cast<Uint8*>(samples);
  cvt.len = frames * c->source_channels * static_cast<int>(sizeof(float));
  SDL_ConvertAudio(&cvt);
  return cvt.len_cvt / (OUTPUT_CHANNELS * static_cast<int>(sizeof(float)));
}

// Reads up to `frames` frames of a stream at the output's rate into `out`, as
// stereo. Returns the frames read, 0 at the end.
int read_stereo(Channel* c, float* out, int frames) {
  if (!c->to_stereo.needed) {
    sf_count_t got = sf_readf_float(c->sound_file, out, frames);
    return got > 0 ? static_cast<int>(got) : 0;
  }
  // A mono block fits in `out` as it is; more channels are mixed down first.
  float* in = c->source_channels == 1 ? out : c->decoded.data();
  sf_count_t got = sf_readf_float(c->sound_file, in, std::min(frames, BLOCK_FRAMES));
  if (got <= 0) return 0;
  int made = convert_to_stereo(c, in, static_cast<int>(got));
  if (in != out) std::memcpy(out, in, sizeof(float) * static_cast<size_t>(made) * OUTPUT_CHANNELS);
  return made;
}

// Decodes the next block for the resampler. After the decoder's last frame it
// gives silence: the resampler holds back the last few milliseconds of a track
// until more input follows.
void decode_block(Channel* c) {
  c->pending_at = 0;
  c->pending_frames = BLOCK_FRAMES;
  if (!c->source_done) {
    sf_count_t got = sf_readf_float(c->sound_file, c->decoded.data(), BLOCK_FRAMES);
    if (got > 0) {
      c->source_frames += got;
      c->pending_frames = static_cast<int>(got);
      if (c->source_channels > OUTPUT_CHANNELS) convert_to_stereo(c, c->decoded.data(), int(got));
      return;
    }
    c->source_done = true;
  }
  std::fill_n(c->decoded.begin(), BLOCK_FRAMES * c->resampled_channels, 0.0f);
}

// Output frames still due from the resampler: unbounded until the decoder is
// done, then what the decoded frames come to at the output rate, which cuts
// off the silence that pushed the tail out.
int64_t resampled_frames_due(const Channel* c, int wanted) {
  if (!c->source_done) return wanted;
  int64_t total = c->source_frames * output_rate / c->source_rate;
  int64_t left = total - c->converted_frames;
  return left < wanted ? left : wanted;
}

// Resamples up to `frames` frames into `out`, as stereo. Returns the frames
// made, which may be none while the resampler fills its window, or -1 at the
// end and when it cannot go on (a rate beyond the 256:1 libsamplerate takes).
int resample(Channel* c, float* out, int frames) {
  if (c->pending_frames == 0) decode_block(c);
  int64_t due = resampled_frames_due(c, frames);
  if (due <= 0) return -1;
  SRC_DATA data{};
  data.data_in = c->decoded.data() + static_cast<size_t>(c->pending_at) * c->resampled_channels;
  data.input_frames = c->pending_frames;
  data.data_out = out;
  data.output_frames = due;
  data.src_ratio = static_cast<double>(output_rate) / c->source_rate;
  if (src_process(c->resampler, &data) != 0) return -1;
  if (data.input_frames_used == 0 && data.output_frames_gen == 0) return -1;
  c->pending_at += static_cast<int>(data.input_frames_used);
  c->pending_frames -= static_cast<int>(data.input_frames_used);
  int made = static_cast<int>(data.output_frames_gen);
  c->converted_frames += made;
  return c->resampled_channels == 1 ? convert_to_stereo(c, out, made) : made;
}

// Fills `out` with up to `frames` stereo frames of a stream; fewer means its
// end, which comes from the decoder's frame count, never from what the
// resampler happens to give back.
int render_stream(Channel* c, float* out, int frames) {
  int done = 0;
  while (done < frames) {
    float* at = out + done * OUTPUT_CHANNELS;
    if (!c->resampler) {
      int got = read_stereo(c, at, frames - done);
      if (got == 0) break;
      done += got;
      continue;
    }
    int got = resample(c, at, frames - done);
    if (got < 0) break;
    done += got;
  }
  return done;
}

// Adds one block of every playing channel into mix_block; marks the channels
// that reach their end. Returns true when a channel with syncs ended.
bool mix_channels(int frames) {
  bool sync_due = false;
  std::memset(mix_block.data(), 0, sizeof(float) * static_cast<size_t>(frames) * OUTPUT_CHANNELS);
  for (Channel* c : channels) {
    if (!c->playing || c->ended) continue;
    float* in = channel_block.data();
    int got = c->kind == Kind::MODULE ? render_module(c, in, frames) : render_stream(c, in, frames);
    c->rendered = true;
    for (int i = 0; i < got * OUTPUT_CHANNELS; i++) mix_block[static_cast<size_t>(i)] += in[i];
    if (got < frames) {
      c->ended = true;
      c->playing = false;
      if (!c->syncs.empty()) sync_due = true;
    }
  }
  return sync_due;
}

// Clips rather than wraps: a loud sum stays at full scale. A damaged float
// stream can carry NaN, which becomes silence.
int16_t to_sample(float v) {
  if (std::isnan(v)) return 0;
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<int16_t>(v * 32767.0f);
}

void render_locked(int16_t* out, int frames) {
  while (frames > 0) {
    int n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    if (mix_channels(n)) SDL_SemPost(worker->wake);
    for (int i = 0; i < n * OUTPUT_CHANNELS; i++)
      out[i] = to_sample(mix_block[static_cast<size_t>(i)]);
    out += n * OUTPUT_CHANNELS;
    frames -= n;
  }
}

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  int frames = len / static_cast<int>(OUTPUT_CHANNELS * sizeof(int16_t));
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  render_locked(reinterpret_cast<int16_t*>(stream), frames);
}

// --- The sync thread ---

// Picks the next sync to call: one of a channel that ended, taken while the
// channel is still in the table. Returns false when none is pending.
bool take_pending_sync(Sync* sync, DWORD* channel) {
  std::lock_guard<std::mutex> lock(mix_lock);
  for (Channel* c : channels) {
    if (c->ended && c->syncs_fired < c->syncs.size()) {
      *sync = c->syncs[c->syncs_fired++];
      *channel = c->handle;
      return true;
    }
  }
  return false;
}

int SDLCALL run_syncs(void* arg) {
  SyncWorker* w = static_cast<SyncWorker*>(arg);
  w->id.store(SDL_ThreadID());
  while (!w->stop.load()) {
    SDL_SemWait(w->wake);
    Sync sync;
    DWORD channel = 0;
    while (!w->stop.load() && take_pending_sync(&sync, &channel))
      sync.proc(sync.handle, channel, 0, sync.user);
  }
  if (w->detached) {
    SDL_DestroySemaphore(w->wake);
    delete w;
  }
  return 0;
}

SyncWorker* start_sync_thread() {
  SyncWorker* w = new (std::nothrow) SyncWorker;
  if (!w) return nullptr;
  w->wake = SDL_CreateSemaphore(0);
  if (w->wake) w->thread = SDL_CreateThread(run_syncs, "bass-sync", w);
  if (!w->thread) {
    if (w->wake) SDL_DestroySemaphore(w->wake);
    delete w;
    return nullptr;
  }
  return w;
}

// Stops the sync thread after the procedure it may be running has returned.
// On the sync thread itself (BASS_Free from a sync procedure) it cannot wait
// for itself: the thread is detached and ends as soon as that procedure returns.
void stop_sync_thread(SyncWorker* w) {
  w->stop.store(true);
  SDL_SemPost(w->wake);
  if (SDL_ThreadID() == w->id.load()) {
    w->detached = true;
    SDL_DetachThread(w->thread);
    return;
  }
  SDL_WaitThread(w->thread, nullptr);
  SDL_DestroySemaphore(w->wake);
  delete w;
}

// Opens the output device, paused until BASS_Start; returns 0 or an error code.
int open_output(int rate, SDL_AudioDeviceID* id) {
  SDL_AudioSpec want{}, have{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = OUTPUT_CHANNELS;
  want.samples = BLOCK_FRAMES;
  want.callback = audio_callback;
  *id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  return *id ? BASS_OK : BASS_ERROR_DEVICE;
}

// libsamplerate's converter for SDL's resampling hint, as SDL_AudioStream
// picks it: "fast" and "best" (or 1 and 3) ask for those, anything else gets
// "medium".
int resampler_for(const char* mode) {
  if (!mode) return SRC_SINC_MEDIUM_QUALITY;
  if (std::strcmp(mode, "fast") == 0 || std::strcmp(mode, "1") == 0) return SRC_SINC_FASTEST;
  if (std::strcmp(mode, "best") == 0 || std::strcmp(mode, "3") == 0) return SRC_SINC_BEST_QUALITY;
  return SRC_SINC_MEDIUM_QUALITY;
}

// Checks the arguments of a load from memory and finds the output's format.
// Returns 0 or an error code.
int check_load(BOOL mem, const void* file, DWORD length, Output* output) {
  if (!mem || !file) return BASS_ERROR_ILLPARAM;
  // Without a length the decoder would read a buffer of unknown size.
  if (length == 0) return BASS_ERROR_FORMAT;
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return BASS_ERROR_INIT;
  *output = Output{output_rate, resampler_type};
  return BASS_OK;
}

// `kind` null: a channel of either kind.
BOOL play_channel(DWORD handle, const Kind* kind, bool from_start) {
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c || (kind && c->kind != *kind)) return fail(BASS_ERROR_HANDLE);
  if (from_start || c->ended) restart(c);
  c->playing = true;
  return succeed(1);
}

}  // namespace

// --- The library's functions ---

BOOL BASS_Init(int, DWORD freq, DWORD, HWND_BASS_OWNER) {
  if (freq > static_cast<DWORD>(MAX_SOURCE_RATE)) return fail(BASS_ERROR_ILLPARAM);
  int rate = freq == 0 ? static_cast<int>(DEFAULT_RATE) : static_cast<int>(freq);
  {
    std::lock_guard<std::mutex> lock(mix_lock);
    if (state != State::OFF) return fail(BASS_ERROR_ALREADY);
    state = State::STARTING;
    try {
      mix_block.assign(static_cast<size_t>(BLOCK_FRAMES) * OUTPUT_CHANNELS, 0.0f);
      channel_block.assign(static_cast<size_t>(BLOCK_FRAMES) * OUTPUT_CHANNELS, 0.0f);
    } catch (const std::bad_alloc&) {
      state = State::OFF;
      return fail(BASS_ERROR_MEM);
    }
  }
  // SDL's default resampler drops or repeats samples at the edges of small
  // chunks; "medium" uses libsamplerate, which is clean. SDL reads the hint
  // when its audio subsystem first starts, so it must come before that. The
  // environment's SDL_AUDIO_RESAMPLING_MODE still wins, for the streams too.
  SDL_SetHint(SDL_HINT_AUDIO_RESAMPLING_MODE, "medium");
  int resampler = resampler_for(SDL_GetHint(SDL_HINT_AUDIO_RESAMPLING_MODE));
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::lock_guard<std::mutex> lock(mix_lock);
    state = State::OFF;
    return fail(BASS_ERROR_DEVICE);
  }
  SDL_AudioDeviceID id = 0;
  SyncWorker* w = start_sync_thread();
  int error = w ? open_output(rate, &id) : BASS_ERROR_MEM;
  if (error != BASS_OK) {
    if (w) stop_sync_thread(w);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::lock_guard<std::mutex> lock(mix_lock);
    state = State::OFF;
    return fail(error);
  }
  std::lock_guard<std::mutex> lock(mix_lock);
  device = id;
  output_rate = rate;
  resampler_type = resampler;
  worker = w;
  state = State::ON;
  return succeed(1);
}

BOOL BASS_Start() {
  SDL_AudioDeviceID id;
  {
    std::lock_guard<std::mutex> lock(mix_lock);
    if (state != State::ON) return fail(BASS_ERROR_INIT);
    id = device;
  }
  // Not under mix_lock: SDL takes its device lock, which the callback holds
  // while it waits for mix_lock.
  SDL_PauseAudioDevice(id, 0);
  return succeed(1);
}

BOOL BASS_Free() {
  SyncWorker* w;
  SDL_AudioDeviceID id;
  std::vector<Channel*> gone;
  {
    std::lock_guard<std::mutex> lock(mix_lock);
    if (state != State::ON) return fail(BASS_ERROR_INIT);
    state = State::STOPPING;
    w = worker;
    worker = nullptr;
    id = device;
    device = 0;
    gone.swap(channels);
  }
  // From here the callback outputs silence and no call can add a channel or
  // pick a sync; what remains is to wait for a procedure that already runs.
  stop_sync_thread(w);
  SDL_CloseAudioDevice(id);
  for (Channel* c : gone) destroy_channel(c);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::lock_guard<std::mutex> lock(mix_lock);
  state = State::OFF;
  return succeed(1);
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD) {
  Output output{};
  int error = check_load(mem, file, length, &output);
  if (error != BASS_OK) return fail(error);
  Channel* c = open_module(static_cast<const unsigned char*>(file) + offset, length);
  return c ? add_channel(c) : 0;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD) {
  Output output{};
  int error = check_load(mem, file, length, &output);
  if (error != BASS_OK) return fail(error);
  Channel* c = open_stream(static_cast<const unsigned char*>(file) + offset, length, output);
  return c ? add_channel(c) : 0;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD, SYNCPROC* proc, DWORD user) {
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE);
  if (type != BASS_SYNC_END || !proc) return fail(BASS_ERROR_ILLPARAM);
  HSYNC sync = next_handle(&last_sync_handle);
  try {
    c->syncs.push_back(Sync{sync, proc, user});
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
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT);
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE);
  if (!c->playing) return fail(BASS_ERROR_NOPLAY);
  c->playing = false;
  return succeed(1);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  constexpr QWORD failed = ~QWORD(0);
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT), failed;
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE), failed;
  if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLPARAM), failed;
  double frames = c->kind == Kind::MODULE
                      ? openmpt_module_get_duration_seconds(c->module) * output_rate
                      : double(c->source_length) * output_rate / c->source_rate;
  succeed(1);
  return QWORD(frames) * OUTPUT_CHANNELS * sizeof(int16_t);
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD position) {
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT), -1.0;
  if (!find_channel(handle)) return fail(BASS_ERROR_HANDLE), -1.0;
  succeed(1);
  return double(position) / (double(output_rate) * OUTPUT_CHANNELS * sizeof(int16_t));
}

BOOL BASS_MusicFree(HMUSIC handle) { return free_channel(handle, Kind::MODULE); }

BOOL BASS_StreamFree(HSTREAM handle) { return free_channel(handle, Kind::STREAM); }

int BASS_ErrorGetCode() { return last_error; }

void bass_render(int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(frames) * OUTPUT_CHANNELS);
    return;
  }
  render_locked(out, frames);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  constexpr DWORD failed = ~DWORD(0);
  std::lock_guard<std::mutex> lock(mix_lock);
  if (state != State::ON) return fail(BASS_ERROR_INIT), failed;
  Channel* c = find_channel(handle);
  if (!c) return fail(BASS_ERROR_HANDLE), failed;
  if (!(length & BASS_DATA_FLOAT) || !buffer || c->playing)
    return fail(BASS_ERROR_ILLPARAM), failed;
  constexpr DWORD frame_bytes = OUTPUT_CHANNELS * sizeof(float);
  int frames = static_cast<int>(std::min<DWORD>(length & ~BASS_DATA_FLOAT, 1u << 28) / frame_bytes);
  succeed(1);
  if (c->ended || frames == 0) return 0;
  float* out = static_cast<float*>(buffer);
  int got = c->kind == Kind::MODULE ? render_module(c, out, frames) : render_stream(c, out, frames);
  c->rendered = true;
  if (got < frames) {
    // Its audio went to the caller, not the output: nothing to report.
    c->ended = true;
    c->syncs_fired = c->syncs.size();
  }
  return static_cast<DWORD>(got) * frame_bytes;
}
