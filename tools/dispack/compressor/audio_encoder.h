// audio_encoder.h - the encoder's copy of the decoder's adaptive audio
// predictor. Coding a byte runs exactly the decoder's update with the symbol
// that makes the decoder output that byte, so both stay in step.
#ifndef TOOLS_DISPACK_COMPRESSOR_AUDIO_ENCODER_H
#define TOOLS_DISPACK_COMPRESSOR_AUDIO_ENCODER_H

#include <cstdint>

#include "tools/dispack/compressor/rar20_format.h"

namespace rar20 {

struct AudioChannel {
  int32_t weight[5];
  int32_t delta1, delta2, delta3, delta4;
  int32_t last_delta;
  uint32_t error_sum[11];
  uint32_t byte_count;
  int32_t last_sample;
};

// The predictor state of all channels; all zero after a reset.
struct AudioState {
  AudioChannel channels[MAX_CHANNELS];
  int32_t channel_delta;  // last_delta of the channel that produced the latest byte
};

// Returns the audio symbol (0..255) that makes channel `channel` output
// `byte`, and advances the state as the decoder does on that symbol.
uint8_t encode_audio_byte(AudioState& state, int channel, uint8_t byte);

}  // namespace rar20

#endif
