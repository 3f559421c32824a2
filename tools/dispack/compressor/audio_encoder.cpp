/*
 * Codes each byte of a channel as the difference between a weighted prediction and the byte
 * itself. Bytes must be passed in stream order, since the channels share channel_delta and every
 * call moves the state that the next prediction uses. The weights adapt through adapt_weights
 * after each 32nd byte of a channel.
 */
#include "tools/dispack/compressor/audio_encoder.h"

#include <cstdlib>

namespace rar20 {

namespace {

// Every 32nd byte of a channel nudges the weight whose change would have
// given the smallest error sum, then the sums start again.
void adapt_weights(AudioChannel& v) {
  int best = 0;
  for (int i = 1; i < 11; i++)
    if (v.error_sum[i] < v.error_sum[best]) best = i;
  for (uint32_t& sum : v.error_sum) sum = 0;
  if (best == 0) return;
  // Sums 1 to 10 come in pairs, one pair per weight: best 5 lowers weight[2], best 6 raises it.
  int32_t& weight = v.weight[(best - 1) / 2];
  if (best & 1) {
    if (weight >= -16) weight--;
  } else {
    if (weight < 16) weight++;
  }
}

}  // namespace

uint8_t encode_audio_byte(AudioState& state, int channel, uint8_t byte) {
  AudioChannel& v = state.channels[channel];
  v.byte_count++;
  v.delta4 = v.delta3;
  v.delta3 = v.delta2;
  v.delta2 = v.last_delta - v.delta1;
  v.delta1 = v.last_delta;

  int32_t prediction = 8 * v.last_sample + v.weight[0] * v.delta1 + v.weight[1] * v.delta2 +
                       v.weight[2] * v.delta3 + v.weight[3] * v.delta4 +
                       v.weight[4] * state.channel_delta;
  prediction = (prediction >> 3) & 0xFF;
  // With prediction 5 and byte 10 the symbol is 251 and value is -246, whose low byte is 10 again.
  uint8_t symbol = uint8_t(prediction - byte);
  int32_t value = prediction - symbol;  // -255..255; its low byte is `byte`

  // Scaled by 8 to match the prediction before its shift, where one weight step counts one delta.
  int32_t d = int32_t(int8_t(symbol)) * 8;
  int32_t cd = state.channel_delta;
  v.error_sum[0] += uint32_t(abs(d));
  v.error_sum[1] += uint32_t(abs(d - v.delta1));
  v.error_sum[2] += uint32_t(abs(d + v.delta1));
  v.error_sum[3] += uint32_t(abs(d - v.delta2));
  v.error_sum[4] += uint32_t(abs(d + v.delta2));
  v.error_sum[5] += uint32_t(abs(d - v.delta3));
  v.error_sum[6] += uint32_t(abs(d + v.delta3));
  v.error_sum[7] += uint32_t(abs(d - v.delta4));
  v.error_sum[8] += uint32_t(abs(d + v.delta4));
  v.error_sum[9] += uint32_t(abs(d - cd));
  v.error_sum[10] += uint32_t(abs(d + cd));

  v.last_delta = int8_t(uint8_t(value - v.last_sample));
  state.channel_delta = v.last_delta;
  v.last_sample = value;
  if ((v.byte_count & 0x1F) == 0) adapt_weights(v);
  return symbol;
}

}  // namespace rar20
