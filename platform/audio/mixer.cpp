// mixer.cpp - streams resampled to the output's rate with libsamplerate, and
// the sum of every playing channel, one block at a time, clipped to 16 bits.
// Everything here runs under mix_lock.
#include "platform/audio/bass_internal.h"

#include <cmath>
#include <cstring>
#include <new>

namespace bass_sdl {

namespace {

std::vector<float> mix_block;      // BLOCK_FRAMES stereo frames
std::vector<float> channel_block;  // one channel's share of a block

// Output frames still due from the resampler: unbounded until the decoder is
// done, then what the decoded frames come to at the output rate, which cuts
// off the silence that pushed the tail out.
int64_t resampled_frames_due(const Channel* c, int wanted, int output_rate) {
  if (!c->source_done) return wanted;
  int64_t total = c->source_frames * output_rate / c->source_rate;
  int64_t left = total - c->converted_frames;
  return left < wanted ? left : wanted;
}

// Resamples up to `frames` frames into `out`, as stereo. Returns the frames
// made, which may be none while the resampler fills its window, or -1 at the
// end and when it cannot go on (a rate beyond the 256:1 libsamplerate takes).
int resample(Channel* c, float* out, int frames) {
  const int output_rate = output_format().rate;
  if (c->pending_frames == 0) decode_block(c);
  int64_t due = resampled_frames_due(c, frames, output_rate);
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
  for (Channel* c : channel_table()) {
    if (!c->playing || c->ended) continue;
    float* in = channel_block.data();
    int got = render_channel(c, in, frames);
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

}  // namespace

bool prepare_mixer() {
  try {
    mix_block.assign(static_cast<size_t>(BLOCK_FRAMES) * OUTPUT_CHANNELS, 0.0f);
    channel_block.assign(static_cast<size_t>(BLOCK_FRAMES) * OUTPUT_CHANNELS, 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int render_channel(Channel* c, float* out, int frames) {
  return c->kind == Kind::MODULE ? render_module(c, out, frames) : render_stream(c, out, frames);
}

void mix(int16_t* out, int frames) {
  while (frames > 0) {
    int n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    if (mix_channels(n)) wake_sync_thread();
    for (int i = 0; i < n * OUTPUT_CHANNELS; i++)
      out[i] = to_sample(mix_block[static_cast<size_t>(i)]);
    out += n * OUTPUT_CHANNELS;
    frames -= n;
  }
}

}  // namespace bass_sdl
