// rar20_format.h - the RAR 2.0 compressed stream as the player's decoder
// reads it and dispack's compressor writes it: alphabets and their special
// symbols, the slot tables with their extra bits, the far-distance bonuses,
// the code-length symbols of a table header, and the audio predictor's step.
// Every fact of the format has its home here; derived limits are computed
// and pinned with static_assert.
//
// Limits: only what both sides need lives here. The decoder's buffers and
// refill points stay in unpack_state.h and bit_input.h, the encoder's match
// finder and parser in tools/dispack/compressor.
#ifndef RAR_FORMAT_RAR20_FORMAT_H
#define RAR_FORMAT_RAR20_FORMAT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rar {
inline namespace format {

constexpr uint32_t WINDOW_SIZE = 0x100000;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// ---- Alphabets -------------------------------------------------------------

constexpr uint32_t BIT_LENGTH_SYMBOLS = 19;
constexpr uint32_t MAIN_SYMBOLS = 298;
constexpr uint32_t DISTANCE_SYMBOLS = 48;
constexpr uint32_t REUSE_LENGTH_SYMBOLS = 28;
constexpr uint32_t AUDIO_SYMBOLS = 257;
constexpr uint32_t MAX_CHANNELS = 4;

// A table header codes one alphabet of lengths: LZ mode's three tables one
// after the other, or one audio table per channel.
constexpr uint32_t DISTANCE_TABLE_START = MAIN_SYMBOLS;
constexpr uint32_t REUSE_TABLE_START = MAIN_SYMBOLS + DISTANCE_SYMBOLS;
constexpr uint32_t LZ_TABLE_SIZE = MAIN_SYMBOLS + DISTANCE_SYMBOLS + REUSE_LENGTH_SYMBOLS;
constexpr uint32_t MAX_TABLE_SIZE = AUDIO_SYMBOLS * MAX_CHANNELS;
static_assert(LZ_TABLE_SIZE == 374 && MAX_TABLE_SIZE == 1028, "header alphabets");
static_assert(LZ_TABLE_SIZE <= MAX_TABLE_SIZE, "previous_lengths holds either mode");

constexpr uint32_t MAX_CODE_BITS = 15;

// ---- The LZ alphabet of main_table, beyond the literals 0..255 ------------

constexpr uint32_t REPEAT_LAST_MATCH = 256;   // last_length bytes from last_distance
constexpr uint32_t OLD_DISTANCE_FIRST = 257;  // 257..260: the latest .. fourth latest
constexpr uint32_t SHORT_MATCH_FIRST = 261;   // 261..268: length 2, short distance
constexpr uint32_t LZ_NEW_TABLES = 269;       // a table header follows
constexpr uint32_t MATCH_FIRST = 270;         // 270..297: length slot, then distance
constexpr uint32_t OLD_DISTANCES = SHORT_MATCH_FIRST - OLD_DISTANCE_FIRST;
constexpr uint32_t SHORT_DISTANCE_SLOTS = LZ_NEW_TABLES - SHORT_MATCH_FIRST;
constexpr uint32_t LENGTH_SLOTS = MAIN_SYMBOLS - MATCH_FIRST;
static_assert(OLD_DISTANCES == 4 && SHORT_DISTANCE_SLOTS == 8, "main alphabet");
static_assert(LENGTH_SLOTS == REUSE_LENGTH_SYMBOLS, "one length-slot table for both kinds");

// The audio alphabet of each audio table: 0..255 a delta, then this.
constexpr uint32_t AUDIO_NEW_TABLES = 256;

// ---- Slot tables: base + minimum + extra bits ------------------------------

inline constexpr uint8_t length_base[LENGTH_SLOTS] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                                      12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                                      64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t length_bits[LENGTH_SLOTS] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint32_t distance_base[DISTANCE_SYMBOLS] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr uint8_t distance_bits[DISTANCE_SYMBOLS] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
inline constexpr uint8_t short_distance_base[SHORT_DISTANCE_SLOTS] = {0,  4,  8,   16,
                                                                      32, 64, 128, 192};
inline constexpr uint8_t short_distance_bits[SHORT_DISTANCE_SLOTS] = {2, 2, 3, 4, 5, 6, 6, 6};

// The minimum each kind of match adds to its coded length.
constexpr uint32_t MATCH_MIN_LENGTH = 3;  // 270..297
constexpr uint32_t REUSE_MIN_LENGTH = 2;  // 257..260
constexpr uint32_t SHORT_MATCH_LENGTH = 2;

// Far matches are one byte (two for the farthest) longer than coded, and a
// reused old distance from REUSE_NEAR_LIMIT on one more still.
constexpr uint32_t FAR_DISTANCE = 0x2000;
constexpr uint32_t FARTHEST_DISTANCE = 0x40000;
constexpr uint32_t REUSE_NEAR_LIMIT = 0x101;

inline uint32_t match_bonus(uint32_t distance) {
  return (distance >= FAR_DISTANCE) + (distance >= FARTHEST_DISTANCE);
}
inline uint32_t old_distance_bonus(uint32_t distance) {
  return (distance >= REUSE_NEAR_LIMIT) + match_bonus(distance);
}

// Each table's slots follow one another without gaps or overlaps.
template <typename Base>
constexpr bool slots_are_contiguous(const Base* base, const uint8_t* bits, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; i++)
    if (base[i] + (uint32_t(1) << bits[i]) != base[i + 1]) return false;
  return true;
}
static_assert(slots_are_contiguous(length_base, length_bits, LENGTH_SLOTS), "length slots");
static_assert(slots_are_contiguous(distance_base, distance_bits, DISTANCE_SYMBOLS), "distances");
static_assert(slots_are_contiguous(short_distance_base, short_distance_bits, SHORT_DISTANCE_SLOTS),
              "short distances");

// The largest coded length of a slot, and what the longest match of each
// kind then reaches.
constexpr uint32_t MAX_CODED_LENGTH =
    length_base[LENGTH_SLOTS - 1] + (1u << length_bits[LENGTH_SLOTS - 1]) - 1;
constexpr uint32_t MAX_MATCH_LENGTH = MAX_CODED_LENGTH + MATCH_MIN_LENGTH + 2;  // + far bonus
static_assert(MAX_CODED_LENGTH == 255 && MAX_MATCH_LENGTH == 260, "longest match");
static_assert(MAX_CODED_LENGTH + REUSE_MIN_LENGTH + 3 == MAX_MATCH_LENGTH,
              "a reuse reaches the same length");
// The farthest distance a match can code is the whole window.
static_assert(distance_base[DISTANCE_SYMBOLS - 1] + (1u << distance_bits[DISTANCE_SYMBOLS - 1]) ==
                  WINDOW_SIZE,
              "distances cover the window");
static_assert(short_distance_base[SHORT_DISTANCE_SLOTS - 1] +
                      (1u << short_distance_bits[SHORT_DISTANCE_SLOTS - 1]) ==
                  REUSE_NEAR_LIMIT - 1,
              "short matches reach the distances whose reuse gets no bonus");

// The most bits one symbol takes with what follows it: a match's main code,
// length bits, distance code and distance bits.
constexpr uint32_t MAX_SYMBOL_BITS = MAX_CODE_BITS + length_bits[LENGTH_SLOTS - 1] + MAX_CODE_BITS +
                                     distance_bits[DISTANCE_SYMBOLS - 1];
static_assert(MAX_SYMBOL_BITS == 51, "15 + 5 + 15 + 16");

// ---- Table headers ---------------------------------------------------------

// The first bits of a header.
constexpr uint32_t HEADER_AUDIO = 0x8000;  // the block is in audio mode
constexpr uint32_t HEADER_KEEP = 0x4000;   // lengths are differences to the previous ones
constexpr uint32_t HEADER_FIXED_BITS = 2 + 2 + BIT_LENGTH_SYMBOLS * 4;  // mode bits, bit lengths

// Code-length symbols below REPEAT_PREVIOUS add to the previous length; the
// others are runs with extra bits.
constexpr uint32_t REPEAT_PREVIOUS = 16;  // 2 extra bits: 3..6 copies of the length before
constexpr uint32_t SHORT_ZERO_RUN = 17;   // 3 extra bits: 3..10 zeros
constexpr uint32_t LONG_ZERO_RUN = 18;    // 7 extra bits: 11..138 zeros
static_assert(LONG_ZERO_RUN + 1 == BIT_LENGTH_SYMBOLS, "code-length alphabet");
inline constexpr uint8_t run_extra_bits[3] = {2, 3, 7};  // REPEAT_PREVIOUS .. LONG_ZERO_RUN
inline constexpr uint8_t run_min_length[3] = {3, 3, 11};
constexpr uint32_t MAX_LENGTH_SYMBOL_BITS = MAX_CODE_BITS + run_extra_bits[2];
static_assert(run_min_length[1] + (1u << run_extra_bits[1]) == run_min_length[2],
              "the zero runs follow one another");

// ---- Audio predictor -------------------------------------------------------

// The adaptive predictor of one audio channel.
struct AudioChannel {
  int32_t weight1, weight2, weight3, weight4, weight5;
  int32_t delta1, delta2, delta3, delta4;
  int32_t last_delta;
  uint32_t error_sum[11];
  uint32_t byte_count;
  int32_t last_sample;
};

constexpr int32_t WEIGHT_MIN = -16;  // a decrement still happens here: -17 is reachable
constexpr int32_t WEIGHT_MAX = 16;
constexpr uint32_t ADAPT_PERIOD_MASK = 0x1F;  // adapt on every 32nd byte of a channel

// Four 32-bit lanes: GCC and Clang give each operation one SIMD
// instruction where the processor has them, four plain ones elsewhere.
typedef int32_t AudioLanes __attribute__((vector_size(16)));
typedef uint32_t UnsignedAudioLanes __attribute__((vector_size(16)));

__attribute__((always_inline)) inline UnsignedAudioLanes abs_lanes(AudioLanes x) {
  AudioLanes sign = x >> 31;
  return UnsignedAudioLanes((x ^ sign) - sign);
}

// sums[0 .. 3] += abs of d - x, d + x, d - y and d + y; d in every lane.
// The lanes are built as d + (x, x, y, y) with the first and third negated,
// which takes fewer steps than four separate differences.
__attribute__((always_inline)) inline void add_error_pairs(uint32_t* sums, AudioLanes d, int32_t x,
                                                           int32_t y) {
  const AudioLanes negate_first = {-1, 0, -1, 0};  // (v ^ -1) - -1 = -v; (v ^ 0) - 0 = v
  AudioLanes xy = {x, x, y, y};
  UnsignedAudioLanes s;
  memcpy(&s, sums, sizeof s);
  s += abs_lanes(d + ((xy ^ negate_first) - negate_first));
  memcpy(sums, &s, sizeof s);
}

// error_sum[i] gathers the error the prediction would have had with one
// weight moved: 0 none, 1 and 2 weight1 down and up, ... 9 and 10 weight5.
// Always inlined, as is the byte's step that calls it (below): a sanitizing
// build, whose checks make every function larger, would otherwise call it
// for every byte.
__attribute__((always_inline)) inline void add_audio_errors(AudioChannel& v, int32_t d,
                                                            int32_t channel_delta) {
  const AudioLanes d_lanes = {d, d, d, d};
  v.error_sum[0] += uint32_t(abs(d));
  add_error_pairs(v.error_sum + 1, d_lanes, v.delta1, v.delta2);
  add_error_pairs(v.error_sum + 5, d_lanes, v.delta3, v.delta4);
  v.error_sum[9] += uint32_t(abs(d - channel_delta));
  v.error_sum[10] += uint32_t(abs(d + channel_delta));
}

// Moves the weight whose change would have cut the error most; ties keep
// the lower index, and index 0 (no change) wins a tie with any other. Out of
// line: it runs on one byte in 32, and inlined it would crowd the loop.
__attribute__((noinline)) inline void adapt_audio_weights(AudioChannel& v) {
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

// The first half of a byte's step: shifts channel v's history and returns
// the prediction (0..255) from which the byte's symbol is subtracted.
// channel_delta is shared by all channels. Always inlined, as is the second
// half: in the decoding loop a call would keep channel_delta in memory.
__attribute__((always_inline)) inline int32_t audio_prediction(AudioChannel& v,
                                                               int32_t channel_delta) {
  v.byte_count++;
  v.delta4 = v.delta3;
  v.delta3 = v.delta2;
  v.delta2 = v.last_delta - v.delta1;
  v.delta1 = v.last_delta;
  int32_t p = 8 * v.last_sample + v.weight1 * v.delta1 + v.weight2 * v.delta2 +
              v.weight3 * v.delta3 + v.weight4 * v.delta4 + v.weight5 * channel_delta;
  return (p >> 3) & 0xFF;
}

// The error a symbol (0..255) adds to the sums: its signed value, times 8.
__attribute__((always_inline)) inline int32_t audio_symbol_error(uint32_t symbol) {
  return int32_t(int8_t(uint8_t(symbol))) * 8;
}

// The byte that symbol (0..255) codes against `prediction`, with the history
// brought up to date; the error sums and weights are left to the caller.
__attribute__((always_inline)) inline uint8_t audio_value(AudioChannel& v, int32_t& channel_delta,
                                                          int32_t prediction, uint32_t symbol) {
  int32_t value = prediction - int32_t(symbol);
  v.last_delta = int32_t(int8_t(uint8_t(value - v.last_sample)));
  channel_delta = v.last_delta;
  v.last_sample = value;
  return uint8_t(value);
}

// Whether the byte just stepped was the last of the channel's period.
__attribute__((always_inline)) inline bool audio_adaptation_due(const AudioChannel& v) {
  return (v.byte_count & ADAPT_PERIOD_MASK) == 0;
}

// The second half: the byte that symbol (0..255) codes against `prediction`,
// with the error sums, history and weights brought up to date.
__attribute__((always_inline)) inline uint8_t audio_step(AudioChannel& v, int32_t& channel_delta,
                                                         int32_t prediction, uint32_t symbol) {
  add_audio_errors(v, audio_symbol_error(symbol), channel_delta);
  uint8_t byte = audio_value(v, channel_delta, prediction, symbol);
  if (audio_adaptation_due(v)) adapt_audio_weights(v);
  return byte;
}

}  // namespace format
}  // namespace rar

#endif
