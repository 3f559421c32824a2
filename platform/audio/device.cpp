// device.cpp - the layer's life (BASS_Init, BASS_Start, BASS_Free), the SDL
// output device with its callback, and the thread that calls end syncs.
#include "platform/audio/bass_internal.h"

#include <atomic>
#include <cstring>
#include <new>

using bass_sdl::Channel;
using bass_sdl::mix_lock;
using bass_sdl::OUTPUT_CHANNELS;

namespace {

constexpr DWORD DEFAULT_RATE = 44100;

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

// Guarded by mix_lock.
State state = State::OFF;
SDL_AudioDeviceID device = 0;
int output_rate = 0;
int resampler_type = SRC_SINC_MEDIUM_QUALITY;  // libsamplerate's converter
SyncWorker* worker = nullptr;

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  int frames = len / static_cast<int>(OUTPUT_CHANNELS * sizeof(int16_t));
  std::lock_guard<std::mutex> lock(mix_lock());
  if (state != State::ON) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  bass_sdl::mix(reinterpret_cast<int16_t*>(stream), frames);
}

// Picks the next sync to call: one of a channel that ended, taken while the
// channel is still in the table. Returns false when none is pending.
bool take_pending_sync(bass_sdl::Sync* sync, DWORD* channel) {
  std::lock_guard<std::mutex> lock(mix_lock());
  for (Channel* c : bass_sdl::channel_table()) {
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
    bass_sdl::Sync sync;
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
  want.samples = bass_sdl::BLOCK_FRAMES;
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

}  // namespace

namespace bass_sdl {

bool is_on() { return state == State::ON; }

Output output_format() { return Output{output_rate, resampler_type}; }

void wake_sync_thread() { SDL_SemPost(worker->wake); }

}  // namespace bass_sdl

// --- The library's functions ---

BOOL BASS_Init(int, DWORD freq, DWORD, HWND_BASS_OWNER) {
  if (freq > static_cast<DWORD>(bass_sdl::MAX_SOURCE_RATE))
    return bass_sdl::fail(BASS_ERROR_ILLPARAM);
  int rate = freq == 0 ? static_cast<int>(DEFAULT_RATE) : static_cast<int>(freq);
  {
    std::lock_guard<std::mutex> lock(mix_lock());
    if (state != State::OFF) return bass_sdl::fail(BASS_ERROR_ALREADY);
    state = State::STARTING;
    if (!bass_sdl::prepare_mixer()) {
      state = State::OFF;
      return bass_sdl::fail(BASS_ERROR_MEM);
    }
  }
  // SDL's default resampler drops or repeats samples at the edges of small
  // chunks; "medium" uses libsamplerate, which is clean. SDL reads the hint
  // when its audio subsystem first starts, so it must come before that. The
  // environment's SDL_AUDIO_RESAMPLING_MODE still wins, for the streams too.
  SDL_SetHint(SDL_HINT_AUDIO_RESAMPLING_MODE, "medium");
  int resampler = resampler_for(SDL_GetHint(SDL_HINT_AUDIO_RESAMPLING_MODE));
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::lock_guard<std::mutex> lock(mix_lock());
    state = State::OFF;
    return bass_sdl::fail(BASS_ERROR_DEVICE);
  }
  SDL_AudioDeviceID id = 0;
  SyncWorker* w = start_sync_thread();
  int error = w ? open_output(rate, &id) : BASS_ERROR_MEM;
  if (error != BASS_OK) {
    if (w) stop_sync_thread(w);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::lock_guard<std::mutex> lock(mix_lock());
    state = State::OFF;
    return bass_sdl::fail(error);
  }
  std::lock_guard<std::mutex> lock(mix_lock());
  device = id;
  output_rate = rate;
  resampler_type = resampler;
  worker = w;
  state = State::ON;
  return bass_sdl::succeed(1);
}

BOOL BASS_Start() {
  SDL_AudioDeviceID id;
  {
    std::lock_guard<std::mutex> lock(mix_lock());
    if (state != State::ON) return bass_sdl::fail(BASS_ERROR_INIT);
    id = device;
  }
  // Not under mix_lock: SDL takes its device lock, which the callback holds
  // while it waits for mix_lock.
  SDL_PauseAudioDevice(id, 0);
  return bass_sdl::succeed(1);
}

BOOL BASS_Free() {
  SyncWorker* w;
  SDL_AudioDeviceID id;
  std::vector<Channel*> gone;
  {
    std::lock_guard<std::mutex> lock(mix_lock());
    if (state != State::ON) return bass_sdl::fail(BASS_ERROR_INIT);
    state = State::STOPPING;
    w = worker;
    worker = nullptr;
    id = device;
    device = 0;
    bass_sdl::take_channels(&gone);
  }
  // From here the callback outputs silence and no call can add a channel or
  // pick a sync; what remains is to wait for a procedure that already runs.
  stop_sync_thread(w);
  SDL_CloseAudioDevice(id);
  for (Channel* c : gone) bass_sdl::destroy_channel(c);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::lock_guard<std::mutex> lock(mix_lock());
  state = State::OFF;
  return bass_sdl::succeed(1);
}
