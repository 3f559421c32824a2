// audio_encoder.h - the encoder's side of the decoder's adaptive audio
// predictor. Coding a byte runs the decoder's own step (rar20_format.h) with
// the symbol that makes the decoder output that byte, so both stay in step.
#ifndef RAR_ENCODER_AUDIO_ENCODER_H
#define RAR_ENCODER_AUDIO_ENCODER_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rar/format/rar20_format.h"

namespace rar {
inline namespace encoder {

// The predictor state of all channels; all zero after a reset.
struct AudioState {
  rar::AudioChannel channels[rar::MAX_CHANNELS];
  int32_t channel_delta;  // last_delta of the channel that produced the latest byte
};

// Returns the audio symbol (0..255) that makes channel `channel` output
// `byte`, and advances the state as the decoder does on that symbol.
inline uint8_t encode_audio_byte(AudioState& state, int channel, uint8_t byte) {
  rar::AudioChannel& v = state.channels[channel];
  int32_t prediction = rar::audio_prediction(v, state.channel_delta);
  uint8_t symbol = uint8_t(prediction - byte);
  rar::audio_step(v, state.channel_delta, prediction, symbol);
  return symbol;
}

// The errors of one channel's bytes in its current period, by the byte's
// place in the period: the symbol's error and the five values it is
// weighed against (delta1 .. delta4 and the channel delta). The encoder
// needs the error sums only where the weights adapt, at a period's end:
// summed there, a whole period in vector steps, they cost a fraction of
// adding every byte's eleven errors as it comes. A place not yet reached
// holds zeros, which add nothing.
constexpr uint32_t AUDIO_PERIOD = rar::ADAPT_PERIOD_MASK + 1;
struct PendingErrors {
  alignas(16) int32_t error[AUDIO_PERIOD];
  alignas(16) int32_t against[5][AUDIO_PERIOD];
};

// Adds the errors of the whole period to v's sums, as add_audio_errors would
// have byte by byte (the sums wrap alike in any order).
inline void add_period_errors(rar::AudioChannel& v, const PendingErrors& p) {
  static_assert(AUDIO_PERIOD % 4 == 0, "four places a step");
  rar::UnsignedAudioLanes sums[11] = {};
  for (uint32_t k = 0; k < AUDIO_PERIOD; k += 4) {
    rar::AudioLanes e, x;
    memcpy(&e, p.error + k, sizeof e);
    sums[0] += rar::abs_lanes(e);
    for (int j = 0; j < 5; j++) {
      memcpy(&x, p.against[j] + k, sizeof x);
      sums[1 + 2 * j] += rar::abs_lanes(e - x);
      sums[2 + 2 * j] += rar::abs_lanes(e + x);
    }
  }
  for (int i = 0; i < 11; i++) v.error_sum[i] += sums[i][0] + sums[i][1] + sums[i][2] + sums[i][3];
}

// The same for the first `count` places: a period the run ends in.
inline void add_first_errors(rar::AudioChannel& v, const PendingErrors& p, uint32_t count) {
  for (uint32_t k = 0; k < count; k++) {
    v.error_sum[0] += uint32_t(std::abs(p.error[k]));
    for (int j = 0; j < 5; j++) {
      v.error_sum[1 + 2 * j] += uint32_t(std::abs(p.error[k] - p.against[j][k]));
      v.error_sum[2 + 2 * j] += uint32_t(std::abs(p.error[k] + p.against[j][k]));
    }
  }
}

// One channel's step as encode_audio_byte's (rar::audio_step's, but for the
// error sums, pending in `pending`, and the adaptation), on a channel
// record the caller holds in a local whose address never escapes: the
// adaptation, out of line, works on a copy. So the symbols and counts
// stored (bytes, which could alias anything reached through a pointer)
// do not make the compiler load the record again.
__attribute__((always_inline)) inline uint8_t encode_audio_byte_local(rar::AudioChannel& v,
                                                                      int32_t& channel_delta,
                                                                      PendingErrors& pending,
                                                                      uint8_t byte) {
  int32_t prediction = rar::audio_prediction(v, channel_delta);
  uint8_t symbol = uint8_t(prediction - byte);
  const uint32_t k = (v.byte_count - 1) & rar::ADAPT_PERIOD_MASK;
  pending.error[k] = rar::audio_symbol_error(symbol);
  pending.against[0][k] = v.delta1;
  pending.against[1][k] = v.delta2;
  pending.against[2][k] = v.delta3;
  pending.against[3][k] = v.delta4;
  pending.against[4][k] = channel_delta;
  rar::audio_value(v, channel_delta, prediction, symbol);
  if (rar::audio_adaptation_due(v)) {
    rar::AudioChannel adapted = v;
    add_period_errors(adapted, pending);
    rar::adapt_audio_weights(adapted);
    v = adapted;
  }
  return symbol;
}

// Codes `size` bytes with CHANNELS interleaved channels from channel 0 on,
// a whole number of frames: each byte's symbol into `symbols`, counted in
// `counts` at its channel's table position.
template <int CHANNELS>
void encode_audio_frames(AudioState& state, const uint8_t* data, uint32_t size, uint8_t* symbols,
                         uint32_t* counts) {
  rar::AudioChannel v[CHANNELS];
  // The places of a period before the run's first byte hold zeros: its
  // channel's sums hold their errors already.
  PendingErrors pending[CHANNELS] = {};
  for (int c = 0; c < CHANNELS; c++) v[c] = state.channels[c];
  int32_t channel_delta = state.channel_delta;
  for (uint32_t i = 0; i < size; i += CHANNELS) {
    // Unrolled: each channel's record and pending errors at places of their
    // own, not reached through a pointer stepped channel by channel.
#pragma GCC unroll 4
    for (int c = 0; c < CHANNELS; c++) {
      uint8_t s = encode_audio_byte_local(v[c], channel_delta, pending[c], data[i + uint32_t(c)]);
      symbols[i + uint32_t(c)] = s;
      counts[c * rar::AUDIO_SYMBOLS + s]++;
    }
  }
  // The period the run ends in: its places up to the last byte (those of an
  // earlier period of this run beyond it are stale).
  for (int c = 0; c < CHANNELS; c++) {
    state.channels[c] = v[c];
    add_first_errors(state.channels[c], pending[c], v[c].byte_count & rar::ADAPT_PERIOD_MASK);
  }
  state.channel_delta = channel_delta;
}

// Codes `size` bytes of `channels` (1, 2 or 4) interleaved channels, the
// first on `channel`, which becomes the channel of the byte after them: as
// encode_audio_byte on each, with the counts of each channel's symbols
// added at its table position (channel * AUDIO_SYMBOLS + symbol).
inline void encode_audio_run(AudioState& state, int& channel, int channels, const uint8_t* data,
                             uint32_t size, uint8_t* symbols, uint32_t* counts) {
  uint32_t i = 0;
  // Byte by byte up to the first whole frame and after the last.
  auto one_by_one = [&](uint32_t end) {
    for (; i < end; i++) {
      uint8_t s = encode_audio_byte(state, channel, data[i]);
      symbols[i] = s;
      counts[channel * rar::AUDIO_SYMBOLS + s]++;
      if (++channel == channels) channel = 0;
    }
  };
  one_by_one(std::min(size, uint32_t((channels - channel) % channels)));
  uint32_t frames = (size - i) / uint32_t(channels) * uint32_t(channels);
  if (channels == 1)
    encode_audio_frames<1>(state, data + i, frames, symbols + i, counts);
  else if (channels == 2)
    encode_audio_frames<2>(state, data + i, frames, symbols + i, counts);
  else
    encode_audio_frames<4>(state, data + i, frames, symbols + i, counts);
  i += frames;
  one_by_one(size);
}

}  // namespace encoder
}  // namespace rar

#endif
