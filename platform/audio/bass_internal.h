// bass_internal.h - what the audio layer's own files share: the channel
// record, the lock over the layer, and the few operations that cross from
// one file to another. Not for the player; it sees only bass.h (and dispack
// bass_decode.h).
//
// One file per concern, each owning its state:
//   channels.cpp  the calls on channels and the channel table, mix_lock and
//                 the calling thread's error code
//   decoders.cpp  a channel's decoder: opening, rewinding and closing it,
//                 its frames as stereo (modules already at the output's rate)
//   mixer.cpp     streams resampled to the output's rate, every playing
//                 channel mixed into one block and clipped to 16 bits
//   device.cpp    BASS_Init, BASS_Start and BASS_Free: the layer's state and
//                 output format, the output device and its callback, the sync
//                 thread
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
#ifndef PLATFORM_AUDIO_BASS_INTERNAL_H
#define PLATFORM_AUDIO_BASS_INTERNAL_H

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>
#include <samplerate.h>
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio/bass.h"

namespace bass_sdl {

// Frames mixed per step. A stream decodes at most one block ahead of its
// resampler, which bounds its buffers.
constexpr int BLOCK_FRAMES = 1024;
constexpr int OUTPUT_CHANNELS = 2;
// SDL's channel conversion takes up to 8 channels.
constexpr int MAX_SOURCE_CHANNELS = 8;
constexpr int MAX_SOURCE_RATE = 384000;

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

// The output's format, as a load needs to know it.
struct Output {
  int rate;
  int resampler;  // libsamplerate's converter
};

// --- channels.cpp ---

// Records the calling thread's error code; fail returns 0, succeed `result`.
int fail(int code);
DWORD succeed(DWORD result);

// The one lock of the layer (see above).
std::mutex& mix_lock();

// The channel table; the caller holds mix_lock. take_channels empties it
// into `gone` (for BASS_Free, which destroys them outside the lock).
const std::vector<Channel*>& channel_table();
void take_channels(std::vector<Channel*>* gone);

// --- decoders.cpp (outside mix_lock: open, destroy; under it: the rest) ---

// Sets the error code and returns null on failure.
Channel* open_module(const void* bytes, DWORD length);
Channel* open_stream(const void* bytes, DWORD length, const Output& output);
void destroy_channel(Channel* c);  // null is fine
// Takes the decoder (and a stream's resampler) back to the first frame.
void rewind_decoder(Channel* c);
// Fills `out` with up to `frames` stereo frames of a module; fewer means its end.
int render_module(Channel* c, float* out, int frames);
// Reads up to `frames` frames of a stream at the output's rate into `out`, as
// stereo. Returns the frames read, 0 at the end.
int read_stereo(Channel* c, float* out, int frames);
// Decodes the next block for the resampler into c->decoded, as mono or stereo.
void decode_block(Channel* c);
// SDL's step of a stream to stereo, in place on `frames` source frames;
// `samples` has room for the step's output. Returns the stereo frames made.
int convert_to_stereo(Channel* c, float* samples, int frames);

// --- mixer.cpp (under mix_lock) ---

// Sizes the mixer's blocks; false when short of memory.
bool prepare_mixer();
// Fills `out` with up to `frames` stereo frames of a channel at the output's
// rate; fewer means its end.
int render_channel(Channel* c, float* out, int frames);
// Mixes the next `frames` frames of every playing channel into `out`
// (interleaved stereo, 16-bit) and wakes the sync thread for channels with
// syncs that reach their end. The layer is on.
void mix(int16_t* out, int frames);

// --- device.cpp (under mix_lock) ---

// True between a BASS_Init that succeeded and BASS_Free.
bool is_on();
// The output's format; the layer is on.
Output output_format();
// Makes the sync thread look for pending syncs; the layer is on.
void wake_sync_thread();

}  // namespace bass_sdl

#endif
