#include "musicdisk/rar/audio_unpack.h"

#include <cstdlib>
#include <cstring>

#include "musicdisk/rar/bit_input.h"
#include "musicdisk/rar/code_tables.h"
#include "musicdisk/rar/lz_unpack.h"
#include "musicdisk/rar/rar_testing.h"
#include "musicdisk/rar/unpack_state.h"

namespace rar {

constexpr int32_t WEIGHT_MIN = -16;  // a decrement still happens here: -17 is reachable
constexpr int32_t WEIGHT_MAX = 16;
constexpr uint32_t ADAPT_PERIOD_MASK = 0x1F;  // adapt on every 32nd byte of a channel

// Four 32-bit lanes: GCC and Clang give each operation one SIMD
// instruction where the processor has them, four plain ones elsewhere.
typedef int32_t Lanes __attribute__((vector_size(16)));
typedef uint32_t UnsignedLanes __attribute__((vector_size(16)));

static inline UnsignedLanes abs_lanes(Lanes x) {
  Lanes sign = x >> 31;
  return UnsignedLanes((x ^ sign) - sign);
}

// sums[0 .. 3] += abs of d - x, d + x, d - y and d + y; d in every lane.
// The lanes are built as d + (x, x, y, y) with the first and third negated,
// which takes fewer steps than four separate differences.
static inline void add_error_pairs(uint32_t* sums, Lanes d, int32_t x, int32_t y) {
  const Lanes negate_first = {-1, 0, -1, 0};  // (v ^ -1) - -1 = -v; (v ^ 0) - 0 = v
  Lanes xy = {x, x, y, y};
  UnsignedLanes s;
  memcpy(&s, sums, sizeof s);
  s += abs_lanes(d + ((xy ^ negate_first) - negate_first));
  memcpy(sums, &s, sizeof s);
}

// error_sum[i] gathers the error the prediction would have had with one
// weight moved: 0 none, 1 and 2 weight1 down and up, ... 9 and 10 weight5.
static inline void add_errors(AudioChannel& v, int32_t d, int32_t channel_delta) {
  const Lanes d_lanes = {d, d, d, d};
  v.error_sum[0] += uint32_t(abs(d));
  add_error_pairs(v.error_sum + 1, d_lanes, v.delta1, v.delta2);
  add_error_pairs(v.error_sum + 5, d_lanes, v.delta3, v.delta4);
  v.error_sum[9] += uint32_t(abs(d - channel_delta));
  v.error_sum[10] += uint32_t(abs(d + channel_delta));
}

// Moves the weight whose change would have cut the error most; ties keep
// the lower index, and index 0 (no change) wins a tie with any other.
static void adapt_weights(AudioChannel& v) {
  // The running minimum as selects rather than jumps: which sum is smallest
  // is as good as random, and a mispredicted jump costs more than the loop.
  uint32_t best = 0, smallest = v.error_sum[0];
  for (uint32_t i = 1; i < 11; i++) {
    int less = v.error_sum[i] < smallest;
    smallest = less ? v.error_sum[i] : smallest;
    best = less ? i : best;
  }
  memset(v.error_sum, 0, sizeof v.error_sum);

  int32_t* weights[5] = {&v.weight1, &v.weight2, &v.weight3, &v.weight4, &v.weight5};
  if (best == 0) return;
  int32_t& w = *weights[(best - 1) / 2];
  if (best % 2 == 1) {
    if (w >= WEIGHT_MIN) w--;
  } else {
    if (w < WEIGHT_MAX) w++;
  }
}

// The predictor step of one byte on channel v; channel_delta is shared by
// all channels. Always inlined: in the decoding loop a call would keep
// channel_delta in memory.
__attribute__((always_inline)) static inline uint8_t predict_byte(AudioChannel& v,
                                                                  int32_t& channel_delta,
                                                                  uint32_t symbol) {
  v.byte_count++;
  v.delta4 = v.delta3;
  v.delta3 = v.delta2;
  v.delta2 = v.last_delta - v.delta1;
  v.delta1 = v.last_delta;

  int32_t p = 8 * v.last_sample + v.weight1 * v.delta1 + v.weight2 * v.delta2 +
              v.weight3 * v.delta3 + v.weight4 * v.delta4 + v.weight5 * channel_delta;
  p = (p >> 3) & 0xFF;
  int32_t value = p - int32_t(symbol);

  add_errors(v, int32_t(int8_t(uint8_t(symbol))) * 8, channel_delta);

  v.last_delta = int32_t(int8_t(uint8_t(value - v.last_sample)));
  channel_delta = v.last_delta;
  v.last_sample = value;

  if ((v.byte_count & ADAPT_PERIOD_MASK) == 0) adapt_weights(v);
  return uint8_t(value);
}

uint8_t decode_audio_byte(uint32_t symbol) {
  UnpackState& u = unpack_state;
  return predict_byte(u.audio_channels[u.current_channel], u.channel_delta, symbol);
}

// As decode_lz_symbols in lz_unpack.cpp: positions, counters and the shared
// delta stay in locals while the window is written.
void decode_audio_symbols(int32_t stop, OutputCursor& out) {
  UnpackState& u = unpack_state;
  uint8_t* const w = out.bytes;
  const uint32_t mask = out.mask;
  BitRegister in = load_bit_register();
  uint32_t win_pos = out.pos;
  int32_t remaining = unpack_remaining;
  int32_t channel = u.current_channel;
  const int32_t channel_count = u.channel_count;
  int32_t channel_delta = u.channel_delta;
  int new_tables = 0;

  do {
    // Each symbol is one code and adds one byte.
    int32_t group = symbols_before_refill(in, MAX_CODE_BITS);
    int64_t before_stop = int64_t(remaining) - stop;
    if (before_stop < group) group = int32_t(before_stop > 1 ? before_stop : 1);
    do {
      win_pos &= mask;
      if (in.count < MAX_CODE_BITS) top_up(in);
      uint32_t s = take_symbol(in, u.audio_tables[channel]);
      if (s == AUDIO_NEW_TABLES) {
        new_tables = 1;
        break;
      }
      w[win_pos++] = predict_byte(u.audio_channels[channel], channel_delta, s);
      if (++channel >= channel_count) channel = 0;
      remaining--;
    } while (--group > 0);
  } while (!new_tables && remaining > stop && !refill_due(in));

  store_bit_register(in);
  out.pos = win_pos;
  unpack_remaining = remaining;
  u.current_channel = channel;
  u.channel_delta = channel_delta;
  if (new_tables) read_code_tables();
}

}  // namespace rar
