// decoders.cpp - a channel's decoder: libopenmpt for tracker modules, which
// renders stereo at the output's rate itself, and libsndfile for streams,
// read in place from memory and brought to stereo with SDL's channel
// conversion. Rate conversion of streams is the mixer's (mixer.cpp).
#include "platform/audio/bass_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace bass_sdl {

namespace {

// Hard-panned Amiga channels at libopenmpt's 100% are tiring on headphones.
constexpr int STEREO_SEPARATION_PERCENT = 50;

// libsndfile reaches the caller's bytes through these callbacks; user is the channel's MemoryFile,
// whose pos they share.
sf_count_t memory_length(void* user) { return static_cast<MemoryFile*>(user)->size; }

// Returns the new position, or -1 with pos unchanged when the target would overflow or lie before
// the start. A target past the end is accepted: with size 100, SEEK_END and offset 5 leave pos at
// 105, where memory_read then returns 0.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return f->pos;
}

// Hands over at most what is left, so a request for 50 bytes at pos 80 of 100 copies 20; at the
// end it returns 0.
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

// Initialised by position, so the order must stay that of SF_VIRTUAL_IO: length, seek, read,
// write, tell.
SF_VIRTUAL_IO memory_io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};

}  // namespace

// Also cleans up after an open_stream that failed halfway, hence the test on each resource. The
// sound file is closed before the delete because its callbacks use c->file, which lives inside the
// channel.
void destroy_channel(Channel* c) {
  if (!c) return;
  if (c->module) openmpt_module_destroy(c->module);
  if (c->sound_file) sf_close(c->sound_file);
  if (c->resampler) src_delete(c->resampler);
  delete c;
}

// BASS_MusicLoad returns 0 without setting an error itself, so each failure here has to call fail
// first. On success the channel owns the module.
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
  // With no repeats the module runs out after one pass; render_module then comes up short, which
  // is how the mixer notices the end.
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

Channel* open_stream(const void* bytes, DWORD length, const Output& output) {
  Channel* c = new (std::nothrow) Channel;
  if (!c) {
    fail(BASS_ERROR_MEM);
    return nullptr;
  }
  c->kind = Kind::STREAM;
  // Only the pointer is kept, so the caller's buffer must outlive the channel.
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
  // The resampler handles one or two channels: mono stays mono and is doubled afterwards, while
  // six channels are mixed down to two before it.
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
    // convert_to_stereo works in place, so the buffer needs room for the widest stage of the
    // conversion. A stereo source never built to_stereo, and max keeps its factor at 1.
    c->decoded.resize(static_cast<size_t>(BLOCK_FRAMES) * info.channels *
                      std::max(1, c->to_stereo.len_mult));
  } catch (const std::bad_alloc&) {
    destroy_channel(c);
    fail(BASS_ERROR_MEM);
    return nullptr;
  }
  return c;
}

void rewind_decoder(Channel* c) {
  if (c->module) {
    openmpt_module_set_position_seconds(c->module, 0.0);
    return;
  }
  sf_seek(c->sound_file, 0, SEEK_SET);
  if (c->resampler) src_reset(c->resampler);
  // The counters go back together with the decoder: a stale converted_frames would make
  // resampled_frames_due end the next pass too early.
  c->pending_frames = 0;
  c->pending_at = 0;
  c->source_done = false;
  c->source_frames = 0;
  c->converted_frames = 0;
}

// Fewer frames than asked means the module has ended, so a short read alone must not stop the
// loop; only a read of 0 does.
int render_module(Channel* c, float* out, int frames) {
  const int rate = output_format().rate;
  int done = 0;
  while (done < frames) {
    size_t got = openmpt_module_read_interleaved_float_stereo(
        c->module, rate, static_cast<size_t>(frames - done), out + done * OUTPUT_CHANNELS);
    if (got == 0) break;
    done += static_cast<int>(got);
  }
  return done;
}

// Its mixdown, or a mono frame copied to both sides.
int convert_to_stereo(Channel* c, float* samples, int frames) {
  SDL_AudioCVT& cvt = c->to_stereo;
  cvt.buf = reinterpret_cast<Uint8*>(samples);
  // For 100 mono frames len is 400 bytes, len_cvt becomes 800, and 800 / 8 gives 100 stereo frames
  // back.
  cvt.len = frames * c->source_channels * static_cast<int>(sizeof(float));
  SDL_ConvertAudio(&cvt);
  return cvt.len_cvt / (OUTPUT_CHANNELS * static_cast<int>(sizeof(float)));
}

// May return fewer frames than asked before the end; render_stream calls again until it gets 0.
int read_stereo(Channel* c, float* out, int frames) {
  if (!c->to_stereo.needed) {
    sf_count_t got = sf_readf_float(c->sound_file, out, frames);
    return got > 0 ? static_cast<int>(got) : 0;
  }
  // A mono block fits in `out` as it is; more channels are mixed down first.
  float* in = c->source_channels == 1 ? out : c->decoded.data();
  // Capped at one block, which is all that decoded has room for.
  sf_count_t got = sf_readf_float(c->sound_file, in, std::min(frames, BLOCK_FRAMES));
  if (got <= 0) return 0;
  int made = convert_to_stereo(c, in, static_cast<int>(got));
  if (in != out) std::memcpy(out, in, sizeof(float) * static_cast<size_t>(made) * OUTPUT_CHANNELS);
  return made;
}

// After the decoder's last frame it gives silence: the resampler holds back
// the last few milliseconds of a track until more input follows.
void decode_block(Channel* c) {
  c->pending_at = 0;
  c->pending_frames = BLOCK_FRAMES;
  if (!c->source_done) {
    sf_count_t got = sf_readf_float(c->sound_file, c->decoded.data(), BLOCK_FRAMES);
    if (got > 0) {
      // Counts real frames only, not the silence below, since resampled_frames_due derives the
      // stream's output length from it: 22050 frames at 22050 Hz come to 44100 at 44100 Hz.
      c->source_frames += got;
      c->pending_frames = static_cast<int>(got);
      if (c->source_channels > OUTPUT_CHANNELS) convert_to_stereo(c, c->decoded.data(), int(got));
      return;
    }
    c->source_done = true;
  }
  std::fill_n(c->decoded.begin(), BLOCK_FRAMES * c->resampled_channels, 0.0f);
}

}  // namespace bass_sdl
