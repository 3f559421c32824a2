// audio_encoder.h - the encoder's side of the decoder's adaptive audio
// predictor. Coding a byte runs the decoder's own step (rar20_format.h) with
// the symbol that makes the decoder output that byte, so both stay in step.
#ifndef RAR_ENCODER_AUDIO_ENCODER_H
#define RAR_ENCODER_AUDIO_ENCODER_H

#include <cstdint>

#include "rar/format/rar20_format.h"

namespace rar20 {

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

}  // namespace rar20

#endif
