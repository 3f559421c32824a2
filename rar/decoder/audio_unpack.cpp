#include "rar/decoder/audio_unpack.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rar/decoder/bit_input.h"
#include "rar/decoder/code_tables.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/format/rar20_format.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/decoder/unpack_state.h"

namespace rar {
inline namespace decoder {

// The predictor step of one byte on channel v. Always inlined: in the
// decoding loop a call would keep channel_delta in memory.
__attribute__((always_inline)) static inline uint8_t predict_byte(AudioChannel& v,
                                                                  int32_t& channel_delta,
                                                                  uint32_t symbol) {
  return audio_step(v, channel_delta, audio_prediction(v, channel_delta), symbol);
}

uint8_t decode_audio_byte(uint32_t symbol) {
  UnpackState& u = unpack_state();
  return predict_byte(u.audio_channels[u.current_channel], u.channel_delta, symbol);
}

// The loop keeps the channel records in locals for a run and writes them
// back at its end: the window is written through a byte pointer, which may
// alias anything in memory, so records in unpack_state would be loaded again
// for every byte. The locals are only ever indexed by constants (the loop is
// written out per channel count), which lets them live in registers.
//
// Nor does the loop add to the error sums byte by byte: it notes what each
// byte of a channel's period would add, and adds the whole period at once
// when the weights adapt (or the run ends), 8 bytes to a SIMD operation.
// The sums are exact either way, being sums of the same integers.

constexpr uint32_t ADAPT_PERIOD = ADAPT_PERIOD_MASK + 1;

// What the bytes of a channel's period add to its error sums: each byte's
// symbol error and the five values add_audio_errors compares it with, by
// the byte's place in the period. A place no byte of the run took holds
// zeros, which add nothing.
struct alignas(16) ErrorInputs {
  int16_t symbol_error[ADAPT_PERIOD];
  int16_t delta1[ADAPT_PERIOD];
  int16_t delta2[ADAPT_PERIOD];
  int16_t delta3[ADAPT_PERIOD];
  int16_t delta4[ADAPT_PERIOD];
  int16_t channel_delta[ADAPT_PERIOD];
};
// The largest term a byte adds to an error sum: a symbol error (8 * -128)
// less a delta2 to delta4, which is a difference of two bytes. A period
// has 32 terms: 16-bit lanes hold four without sign trouble and a whole
// period's total unsigned.
constexpr uint32_t MAX_ERROR_TERM = 1024 + 255;
static_assert(4 * MAX_ERROR_TERM < 32768 && ADAPT_PERIOD * MAX_ERROR_TERM < 65536,
              "error sums fit 16-bit lanes");

typedef int16_t ErrorLanes __attribute__((vector_size(16)));
typedef uint16_t TotalLanes __attribute__((vector_size(16)));  // unsigned: totals pass 32767
constexpr uint32_t LANES = sizeof(ErrorLanes) / sizeof(int16_t);

__attribute__((always_inline)) static inline ErrorLanes load_lanes(const int16_t* p) {
  ErrorLanes v;
  memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) static inline ErrorLanes abs_lanes(ErrorLanes x) {
  ErrorLanes sign = x >> 15;
  return (x ^ sign) - sign;
}

// Halves of two vectors of partial totals, interleaved and added: `span`
// lanes of a, then `span` of b, and so on, with half as many partials each.
// Three rounds, span 1, 2 and 4, turn eight vectors into one of their totals.
template <int S>
__attribute__((always_inline)) static inline TotalLanes merge_partials(TotalLanes a, TotalLanes b);
template <>
__attribute__((always_inline)) inline TotalLanes merge_partials<1>(TotalLanes a, TotalLanes b) {
  return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11) +
         __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
template <>
__attribute__((always_inline)) inline TotalLanes merge_partials<2>(TotalLanes a, TotalLanes b) {
  return __builtin_shufflevector(a, b, 0, 1, 8, 9, 2, 3, 10, 11) +
         __builtin_shufflevector(a, b, 4, 5, 12, 13, 6, 7, 14, 15);
}
template <>
__attribute__((always_inline)) inline TotalLanes merge_partials<4>(TotalLanes a, TotalLanes b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Lane k of the result: the total of the lanes of s[k].
__attribute__((always_inline)) static inline TotalLanes lane_totals(const TotalLanes (&s)[8]) {
  return merge_partials<4>(
      merge_partials<2>(merge_partials<1>(s[0], s[1]), merge_partials<1>(s[2], s[3])),
      merge_partials<2>(merge_partials<1>(s[4], s[5]), merge_partials<1>(s[6], s[7])));
}

// Adds a period's worth of inputs to v's error sums, in the order of
// add_audio_errors: no change, then each of the five down and up.
static void add_period_errors(AudioChannel& v, const ErrorInputs& e) {
  const int16_t* compared[5] = {e.delta1, e.delta2, e.delta3, e.delta4, e.channel_delta};
  TotalLanes sums[16] = {};
#pragma GCC unroll 4
  for (uint32_t i = 0; i < ADAPT_PERIOD; i += LANES) {
    ErrorLanes d = load_lanes(e.symbol_error + i);
    sums[0] += TotalLanes(abs_lanes(d));
#pragma GCC unroll 5
    for (int k = 0; k < 5; k++) {
      ErrorLanes x = load_lanes(compared[k] + i);
      sums[2 * k + 1] += TotalLanes(abs_lanes(d - x));
      sums[2 * k + 2] += TotalLanes(abs_lanes(d + x));
    }
  }
  TotalLanes first = lane_totals(*reinterpret_cast<const TotalLanes(*)[8]>(sums));
  TotalLanes rest = lane_totals(*reinterpret_cast<const TotalLanes(*)[8]>(sums + 8));
  for (int k = 0; k < 8; k++) v.error_sum[k] += first[k];
  for (int k = 0; k < 3; k++) v.error_sum[8 + k] += rest[k];
}

// Clears the places from `from` on, which hold nothing of this period.
static void clear_error_inputs(ErrorInputs& e, uint32_t from) {
  int16_t* arrays[6] = {e.symbol_error, e.delta1, e.delta2, e.delta3, e.delta4, e.channel_delta};
  for (int16_t* a : arrays) memset(a + from, 0, (ADAPT_PERIOD - from) * sizeof(int16_t));
}

// Adds what e holds of v's unfinished period to v's error sums and clears
// e: the places below the period's count were noted since the period began
// (or hold zeros), the places above may hold an adapted period's.
static void flush_error_inputs(AudioChannel& v, ErrorInputs& e) {
  clear_error_inputs(e, v.byte_count & ADAPT_PERIOD_MASK);
  add_period_errors(v, e);
  clear_error_inputs(e, 0);
}

// Notes the byte's inputs at its place in the period. Called after the
// prediction has moved the history on, with the delta from before the byte.
__attribute__((always_inline)) static inline void note_error_inputs(ErrorInputs& e,
                                                                    const AudioChannel& v,
                                                                    int32_t channel_delta,
                                                                    uint32_t symbol) {
  uint32_t place = (v.byte_count - 1) & ADAPT_PERIOD_MASK;
  e.symbol_error[place] = int16_t(audio_symbol_error(symbol));
  e.delta1[place] = int16_t(v.delta1);
  e.delta2[place] = int16_t(v.delta2);
  e.delta3[place] = int16_t(v.delta3);
  e.delta4[place] = int16_t(v.delta4);
  e.channel_delta[place] = int16_t(channel_delta);
}

// Adapts a copy of v: handing v itself to the out-of-line
// adapt_audio_weights would take its address and tie it to memory.
__attribute__((always_inline)) static inline void adapt_weights_of(AudioChannel& v,
                                                                   const ErrorInputs& e) {
  AudioChannel copy = v;
  add_period_errors(copy, e);
  adapt_audio_weights(copy);
  v = copy;
}

// predict_byte on a local record.
__attribute__((always_inline)) static inline uint8_t predict_local_byte(AudioChannel& v,
                                                                        ErrorInputs& e,
                                                                        int32_t& channel_delta,
                                                                        uint32_t symbol) {
  int32_t prediction = audio_prediction(v, channel_delta);
  note_error_inputs(e, v, channel_delta, symbol);
  uint8_t byte = audio_value(v, channel_delta, prediction, symbol);
  if (audio_adaptation_due(v)) adapt_weights_of(v, e);
  return byte;
}

// Positions, counters and the shared delta of one run, as in
// decode_lz_symbols (lz_unpack.cpp).
struct AudioRun {
  BitRegister in;
  uint8_t* window;
  uint32_t mask;
  uint32_t win_pos;
  int64_t remaining;
  int32_t channel_delta;
  const DecodeTable* tables;
};

#if defined(__SSE2__)
// ---- Channels side by side -------------------------------------------------
//
// 16-bit stereo PCM is coded as four channels (the low and high byte of
// each side), 8-bit stereo as two. Their predictions share only
// channel_delta, the last delta of the byte before, which weight5
// multiplies: everything else of a frame's predictions, all of its error
// sums and the weights' adaptation are worked out for the channels at once
// in SSE2 lanes (which every x86-64 processor has), and only the step from
// channel_delta to the byte's delta goes channel by channel. That step is
// short because the rest of the prediction cancels out of the delta: with
// p = 8 * last_sample + r (r the weighted history), p >> 3 is
// last_sample + (r >> 3), so
//   delta = int8(((p >> 3) & 0xFF) - symbol - last_sample)
//         = int8((r - 8 * symbol) >> 3),
// and the byte, the sample mod 256, is the channel's last byte plus delta.
// The exact sample (-255..255), which the record keeps, is found again when
// the lanes are left: ((byte + symbol) & 0xFF) - symbol.
//
// Deltas and weights are 16-bit lanes, channel c in lane c and (for the
// second of a pair) 4 + c: each product of a weight (-17..16) and a delta
// (-255..255) and their sum over four fit. Lanes of channels past the
// count hold zeros, or whatever zeros make of them, and are never read.
//
// The error sums are 16-bit lanes too: the lanes take over the records'
// sums, which hold no more than the bytes of the period so far, and a whole
// period's total fits (see ErrorInputs). A state that breaks this (only a
// test can make one) takes the byte-at-a-time path.

// The error sums as lanes: each vector compares the symbol errors (lanes
// 0..3 and again 4..7) with two values, the first in lanes 0..3, the second
// in 4..7: delta1 and delta2, delta3 and delta4, the delta found and 0.
// below[k] gathers |d - x|, above[k] |d + x|.
constexpr int ERROR_VECTORS = 3;

// Where error_sum[i] of channel c is: vector (below 0..2, above 3..5) and
// first lane (c is added).
struct SumLane {
  int vector, lane;
};
constexpr SumLane sum_lanes[11] = {{2, 4}, {0, 0}, {3, 0}, {0, 4}, {3, 4}, {1, 0},
                                   {4, 0}, {1, 4}, {4, 4}, {2, 0}, {5, 0}};

struct ChannelLanes {
  __m128i delta12, delta34;      // delta1 of channel c in lane c, delta2 in 4 + c; 3 and 4 alike
  __m128i last_delta;            // lane c
  __m128i weights12, weights34;  // laid out as the deltas
  __m128i bytes;                 // byte c: channel c's last byte
  __m128i symbols;               // lane c: the symbol of channel c's last byte
  __m128i errors[2 * ERROR_VECTORS];  // below, then above
  int32_t weight5[4];
  uint32_t frames;    // made since the lanes were loaded
  uint32_t to_adapt;  // frames until the next period of some channel ends
};

// The lanes as plain arrays, and back.
struct LaneArrays {
  alignas(16) int16_t delta[2][8];
  alignas(16) int16_t last_delta[8];
  alignas(16) int16_t weights[2][8];
  alignas(16) uint8_t bytes[16];
  alignas(16) int16_t symbols[8];
  alignas(16) uint16_t errors[2 * ERROR_VECTORS][8];
};

__attribute__((always_inline)) static inline __m128i load_array(const void* p) {
  return _mm_load_si128(static_cast<const __m128i*>(p));
}

__attribute__((always_inline)) static inline void store_array(void* p, __m128i v) {
  _mm_store_si128(static_cast<__m128i*>(p), v);
}

static void spill_lanes(const ChannelLanes& f, LaneArrays& a) {
  store_array(a.delta[0], f.delta12);
  store_array(a.delta[1], f.delta34);
  store_array(a.last_delta, f.last_delta);
  store_array(a.weights[0], f.weights12);
  store_array(a.weights[1], f.weights34);
  store_array(a.bytes, f.bytes);
  store_array(a.symbols, f.symbols);
  for (int k = 0; k < 2 * ERROR_VECTORS; k++) store_array(a.errors[k], f.errors[k]);
}

static void fill_lanes(const LaneArrays& a, ChannelLanes& f) {
  f.delta12 = load_array(a.delta[0]);
  f.delta34 = load_array(a.delta[1]);
  f.last_delta = load_array(a.last_delta);
  f.weights12 = load_array(a.weights[0]);
  f.weights34 = load_array(a.weights[1]);
  f.bytes = load_array(a.bytes);
  f.symbols = load_array(a.symbols);
  for (int k = 0; k < 2 * ERROR_VECTORS; k++) f.errors[k] = load_array(a.errors[k]);
}

// Whether the lanes can take over the records' sums: what each holds and
// the most the rest of its period can add fit 16 bits. Always so for a
// state the decoder made, whose sums hold only the period's bytes so far.
template <int N>
static bool sums_fit_lanes(const AudioChannel (&v)[N]) {
  for (int c = 0; c < N; c++) {
    uint32_t rest = ADAPT_PERIOD - (v[c].byte_count & ADAPT_PERIOD_MASK);
    for (uint32_t sum : v[c].error_sum)
      if (sum > 0xFFFF - rest * MAX_ERROR_TERM) return false;
  }
  return true;
}

// Frames until the first of the channels' periods ends, `frames` frames
// past the records' byte counts (1..32); and a mask of the lanes of the
// channels whose period ends right there. The records' counts stand while
// the lanes run.
template <int N>
__attribute__((always_inline)) static inline uint32_t frames_to_adapt(const AudioChannel (&v)[N],
                                                                      uint32_t frames,
                                                                      __m128i& due) {
  alignas(16) int16_t count[8] = {};
  for (int c = 0; c < N; c++) count[c] = int16_t(v[c].byte_count + frames);
  __m128i place = _mm_and_si128(load_array(count), _mm_set1_epi16(ADAPT_PERIOD_MASK));
  due = _mm_cmpeq_epi16(place, _mm_setzero_si128());
  alignas(16) int16_t left[8];
  store_array(left, _mm_sub_epi16(_mm_set1_epi16(ADAPT_PERIOD), place));
  uint32_t least = ADAPT_PERIOD;
  for (int c = 0; c < N; c++) least = uint32_t(left[c]) < least ? uint32_t(left[c]) : least;
  return least;
}

// The lanes of the records; they take over the records' error sums.
template <int N>
static ChannelLanes load_lanes(const AudioChannel (&v)[N]) {
  LaneArrays a = {};
  ChannelLanes f;
  for (int c = 0; c < N; c++) {
    a.delta[0][c] = int16_t(v[c].delta1);
    a.delta[0][4 + c] = int16_t(v[c].delta2);
    a.delta[1][c] = int16_t(v[c].delta3);
    a.delta[1][4 + c] = int16_t(v[c].delta4);
    a.last_delta[c] = int16_t(v[c].last_delta);
    a.weights[0][c] = int16_t(v[c].weight1);
    a.weights[0][4 + c] = int16_t(v[c].weight2);
    a.weights[1][c] = int16_t(v[c].weight3);
    a.weights[1][4 + c] = int16_t(v[c].weight4);
    a.bytes[c] = uint8_t(v[c].last_sample);
    for (int i = 0; i < 11; i++)
      a.errors[sum_lanes[i].vector][sum_lanes[i].lane + c] = uint16_t(v[c].error_sum[i]);
    a.errors[5][4 + c] = uint16_t(v[c].error_sum[0]);  // |d + 0| gathers sum 0 again
    f.weight5[c] = v[c].weight5;
  }
  fill_lanes(a, f);
  f.frames = 0;
  __m128i due;
  f.to_adapt = frames_to_adapt(v, 0, due);
  return f;
}

// Writes the lanes back to the records. Takes a copy: a reference would
// tie the loop's lanes to memory.
template <int N>
static void store_lanes(ChannelLanes f, AudioChannel (&v)[N]) {
  LaneArrays a;
  spill_lanes(f, a);
  for (int c = 0; c < N; c++) {
    v[c].delta1 = a.delta[0][c];
    v[c].delta2 = a.delta[0][4 + c];
    v[c].delta3 = a.delta[1][c];
    v[c].delta4 = a.delta[1][4 + c];
    v[c].last_delta = a.last_delta[c];
    v[c].weight1 = a.weights[0][c];
    v[c].weight2 = a.weights[0][4 + c];
    v[c].weight3 = a.weights[1][c];
    v[c].weight4 = a.weights[1][4 + c];
    v[c].weight5 = f.weight5[c];
    v[c].byte_count += f.frames;
    // With no frame made the record's sample stands.
    if (f.frames > 0) {
      int32_t symbol = a.symbols[c];
      v[c].last_sample = ((a.bytes[c] + symbol) & 0xFF) - symbol;
    }
    for (int i = 0; i < 11; i++)
      v[c].error_sum[i] = a.errors[sum_lanes[i].vector][sum_lanes[i].lane + c];
  }
}

// One step of a running smallest sum: where `sums` (as signed, see
// best_moves) is below `least`, it and its index take over.
__attribute__((always_inline)) static inline void take_smaller(__m128i& least, __m128i& index,
                                                               __m128i sums, __m128i sums_index) {
  __m128i less = _mm_cmplt_epi16(sums, least);
  least = _mm_min_epi16(sums, least);
  index = _mm_or_si128(_mm_and_si128(less, sums_index), _mm_andnot_si128(less, index));
}

__attribute__((always_inline)) static inline __m128i index_pair(int16_t low, int16_t high) {
  return _mm_setr_epi16(low, low, low, low, high, high, high, high);
}

// adapt_audio_weights' choice for each channel, in lanes 0..3: the index
// of its smallest error sum, the lowest of equal ones. Lanes 0..3 run
// through the odd-placed sums 1, 2, 5, 6, 9, 10 and lanes 4..7 through 3,
// 4, 7, 8, each in rising order; their winners meet, and then sum 0.
// The sums are unsigned: flipping the top bit lets signed compares order
// them. Lanes 4..7 of the last two vectors hold sum 0 (twice): it takes
// the place of an index 11 there, which the last step sets right.
__attribute__((always_inline)) static inline __m128i best_moves(const ChannelLanes& f) {
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  __m128i e[2 * ERROR_VECTORS];
  for (int k = 0; k < 2 * ERROR_VECTORS; k++) e[k] = _mm_xor_si128(f.errors[k], flip);
  __m128i least = e[0], index = index_pair(1, 3);
  take_smaller(least, index, e[3], index_pair(2, 4));
  take_smaller(least, index, e[1], index_pair(5, 7));
  take_smaller(least, index, e[4], index_pair(6, 8));
  take_smaller(least, index, e[2], index_pair(9, 11));
  take_smaller(least, index, e[5], index_pair(10, 11));
  // The two halves' winners: the upper takes over where smaller, or equal
  // with a lower index.
  __m128i upper = _mm_srli_si128(least, 8), upper_index = _mm_srli_si128(index, 8);
  __m128i take = _mm_or_si128(
      _mm_cmplt_epi16(upper, least),
      _mm_and_si128(_mm_cmpeq_epi16(upper, least), _mm_cmplt_epi16(upper_index, index)));
  least = _mm_min_epi16(upper, least);
  index = _mm_or_si128(_mm_and_si128(take, upper_index), _mm_andnot_si128(take, index));
  // Sum 0, no change, wins unless another is smaller.
  __m128i none = _mm_srli_si128(e[2], 8);
  return _mm_and_si128(index, _mm_cmplt_epi16(least, none));
}

// Moves the weights of a pair of lanes as adapt_audio_weights does: down
// where the move chose `down` (and the weight is not below WEIGHT_MIN), up
// where it chose `down + 1` (and it is below WEIGHT_MAX), in the lanes of
// `due` alone.
__attribute__((always_inline)) static inline __m128i move_weights(__m128i w, __m128i moves,
                                                                  __m128i due, __m128i down) {
  __m128i lower = _mm_and_si128(_mm_cmpeq_epi16(moves, down),
                                _mm_cmpgt_epi16(w, _mm_set1_epi16(WEIGHT_MIN - 1)));
  __m128i raise = _mm_and_si128(_mm_cmpeq_epi16(moves, _mm_add_epi16(down, _mm_set1_epi16(1))),
                                _mm_cmplt_epi16(w, _mm_set1_epi16(WEIGHT_MAX)));
  // A mask lane is -1: adding it lowers, taking it away raises.
  return _mm_sub_epi16(_mm_add_epi16(w, _mm_and_si128(lower, due)), _mm_and_si128(raise, due));
}

// adapt_audio_weights for each channel whose period ended with this frame,
// in the lanes: the sums of those channels are cleared. Rare (one frame in
// 32 at most) and out of line; takes and returns a copy, so that the loop
// keeps its lanes in registers.
template <int N>
__attribute__((noinline)) static ChannelLanes adapt_lanes(ChannelLanes f,
                                                          const AudioChannel (&v)[N]) {
  __m128i due;
  f.to_adapt = frames_to_adapt(v, f.frames, due);
  due = _mm_unpacklo_epi64(due, due);
  __m128i moves = best_moves(f);
  moves = _mm_unpacklo_epi64(moves, moves);
  f.weights12 = move_weights(f.weights12, moves, due, index_pair(1, 3));
  f.weights34 = move_weights(f.weights34, moves, due, index_pair(5, 7));
  __m128i w5 = _mm_setr_epi16(int16_t(f.weight5[0]), int16_t(f.weight5[1]), int16_t(f.weight5[2]),
                              int16_t(f.weight5[3]), 0, 0, 0, 0);
  w5 = move_weights(w5, moves, due, _mm_set1_epi16(9));
  f.weight5[0] = int16_t(_mm_extract_epi16(w5, 0));
  f.weight5[1] = int16_t(_mm_extract_epi16(w5, 1));
  if (N > 2) {
    f.weight5[2] = int16_t(_mm_extract_epi16(w5, 2));
    f.weight5[3] = int16_t(_mm_extract_epi16(w5, 3));
  }
  for (__m128i& e : f.errors) e = _mm_andnot_si128(due, e);
  return f;
}

__attribute__((always_inline)) static inline __m128i abs16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// errors[k] and errors[k + 3] += |d - x| and |d + x|, lane by lane.
__attribute__((always_inline)) static inline void add_error_lanes(ChannelLanes& f, int k, __m128i d,
                                                                  __m128i x) {
  f.errors[k] = _mm_add_epi16(f.errors[k], abs16(_mm_sub_epi16(d, x)));
  f.errors[k + ERROR_VECTORS] =
      _mm_add_epi16(f.errors[k + ERROR_VECTORS], abs16(_mm_add_epi16(d, x)));
}

// Puts a byte in the window, as the one-channel loop does.
__attribute__((always_inline)) static inline void put_byte(AudioRun& r, int32_t value) {
  r.win_pos &= r.mask;
  r.window[r.win_pos++] = uint8_t(value);
}

// The frame's N bytes, channel 0 first, to the window: at once where they
// do not wrap around its end.
template <int N>
__attribute__((always_inline)) static inline void put_frame_bytes(AudioRun& r, __m128i bytes) {
  uint32_t all = uint32_t(_mm_cvtsi128_si32(bytes));
  uint32_t pos = r.win_pos & r.mask;
  if (pos <= r.mask - (N - 1)) {
    if constexpr (N == 4) {
      memcpy(r.window + pos, &all, 4);
    } else {
      uint16_t two = uint16_t(all);
      memcpy(r.window + pos, &two, 2);
    }
    r.win_pos = pos + N;
    return;
  }
  for (int c = 0; c < N; c++) put_byte(r, int32_t(all >> (8 * c)));
}

// A byte's delta from its partial (the weighted history less 8 * symbol)
// and the delta of the byte before.
__attribute__((always_inline)) static inline int32_t byte_delta(int32_t partial, int32_t weight5,
                                                                int32_t channel_delta) {
  return int32_t(int8_t(uint8_t((partial + weight5 * channel_delta) >> 3)));
}

// A frame's symbols, one for each channel.
struct FrameSymbols {
  uint32_t s[4];
};

// The N bytes of a frame whose symbols (none the new-tables one) are
// `symbols`, to the window, with the error sums; then the weights of the
// channels whose period ended.
template <int N>
__attribute__((always_inline)) static inline void make_frame(ChannelLanes& f,
                                                             const AudioChannel (&channels)[N],
                                                             FrameSymbols symbols, AudioRun& r) {
  const uint32_t(&s)[4] = symbols.s;
  __m128i s16 = N == 4 ? _mm_setr_epi16(int16_t(s[0]), int16_t(s[1]), int16_t(s[2]), int16_t(s[3]),
                                        0, 0, 0, 0)
                       : _mm_cvtsi32_si128(int32_t(s[0] | s[1] << 16));
  // The history moves on as audio_prediction moves it: delta1 becomes the
  // last delta, delta2 that less the old delta1, delta3 and 4 the old 2
  // and 3.
  __m128i delta12 = _mm_unpacklo_epi64(f.last_delta, _mm_sub_epi16(f.last_delta, f.delta12));
  __m128i delta34 =
      _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(f.delta12), _mm_castsi128_pd(f.delta34), 1));
  __m128i weighted =
      _mm_add_epi16(_mm_mullo_epi16(f.weights12, delta12), _mm_mullo_epi16(f.weights34, delta34));
  weighted = _mm_add_epi16(weighted, _mm_srli_si128(weighted, 8));
  __m128i partial = _mm_sub_epi16(weighted, _mm_slli_epi16(s16, 3));

  int32_t before = r.channel_delta;
  int32_t d0 = byte_delta(int16_t(_mm_extract_epi16(partial, 0)), f.weight5[0], before);
  int32_t d1 = byte_delta(int16_t(_mm_extract_epi16(partial, 1)), f.weight5[1], d0);
  __m128i found;
  if constexpr (N == 4) {
    int32_t d2 = byte_delta(int16_t(_mm_extract_epi16(partial, 2)), f.weight5[2], d1);
    int32_t d3 = byte_delta(int16_t(_mm_extract_epi16(partial, 3)), f.weight5[3], d2);
    r.channel_delta = d3;
    found = _mm_setr_epi16(int16_t(d0), int16_t(d1), int16_t(d2), int16_t(d3), 0, 0, 0, 0);
  } else {
    r.channel_delta = d1;
    found = _mm_cvtsi32_si128(int32_t(uint16_t(d0) | uint32_t(uint16_t(d1)) << 16));
  }
  f.bytes = _mm_add_epi8(f.bytes, _mm_packs_epi16(found, found));
  put_frame_bytes<N>(r, f.bytes);
  r.remaining -= N;

  // The error sums: symbol errors against the moved history, against the
  // delta each byte found (the byte before's) and against 0.
  __m128i d = _mm_srai_epi16(_mm_slli_epi16(s16, 8), 5);  // audio_symbol_error
  d = _mm_unpacklo_epi64(d, d);
  __m128i found_before = _mm_insert_epi16(_mm_slli_epi64(found, 16), before, 0);
  add_error_lanes(f, 0, d, delta12);
  add_error_lanes(f, 1, d, delta34);
  add_error_lanes(f, 2, d, found_before);

  f.delta12 = delta12;
  f.delta34 = delta34;
  f.last_delta = found;
  f.symbols = s16;
  f.frames++;
  if (--f.to_adapt == 0) f = adapt_lanes(f, channels);
}
#endif

// Decodes the next symbol with channel K's table and adds its byte; false,
// with nothing added, for the new-tables symbol.
template <int K, int N>
__attribute__((always_inline)) static inline bool decode_byte_on(AudioRun& r,
                                                                 AudioChannel (&channels)[N],
                                                                 ErrorInputs (&inputs)[N]) {
  r.win_pos &= r.mask;
  if (r.in.count < MAX_CODE_BITS) top_up(r.in);
  uint32_t s = take_symbol(r.in, r.tables[K]);
  if (s == AUDIO_NEW_TABLES) return false;
  r.window[r.win_pos++] = predict_local_byte(channels[K], inputs[K], r.channel_delta, s);
  r.remaining--;
  return true;
}

// decode_byte_on for a channel known only at run time.
template <int K, int N>
__attribute__((always_inline)) static inline bool decode_byte_at(AudioRun& r,
                                                                 AudioChannel (&channels)[N],
                                                                 ErrorInputs (&inputs)[N],
                                                                 int32_t channel) {
  if constexpr (K + 1 < N) {
    if (channel != K) return decode_byte_at<K + 1>(r, channels, inputs, channel);
  }
  return decode_byte_on<K>(r, channels, inputs);
}

// A frame from channel K on: the channel of a new-tables symbol, or N once
// every channel has had its byte.
template <int K, int N>
__attribute__((always_inline)) static inline int32_t decode_frame_from(AudioRun& r,
                                                                       AudioChannel (&channels)[N],
                                                                       ErrorInputs (&inputs)[N]) {
  if constexpr (K == N) {
    return N;
  } else {
    if (!decode_byte_on<K>(r, channels, inputs)) return K;
    return decode_frame_from<K + 1>(r, channels, inputs);
  }
}

// How many symbols the loop may decode before it tests again whether to
// stop: before a refill could be due, and down to `stop` (but at least one).
// Each symbol is one code and adds one byte.
__attribute__((always_inline)) static inline int32_t symbols_before_test(const AudioRun& r,
                                                                         int64_t stop) {
  int32_t group = symbols_before_refill(r.in, MAX_CODE_BITS);
  int64_t before_stop = r.remaining - stop;
  if (before_stop < group) group = int32_t(before_stop > 1 ? before_stop : 1);
  return group;
}

#if defined(__SSE2__)
// The rest of a frame cut short by the new-tables symbol on channel k: the
// bytes of the channels before it, one at a time.
template <int N>
static void finish_cut_frame(AudioRun& r, AudioChannel (&channels)[N], ErrorInputs (&inputs)[N],
                             FrameSymbols symbols, int32_t k) {
  for (int32_t c = 0; c < k; c++) {
    put_byte(r, predict_local_byte(channels[c], inputs[c], r.channel_delta, symbols.s[c]));
    r.remaining--;
  }
}

// Decodes a frame's N symbols; returns N, or the channel of the new-tables
// symbol, which ends the frame there (the symbols before it are in
// `symbols`). One top-up leaves at least 56 bits: three codes of at most
// 15 bits.
template <int N>
__attribute__((always_inline)) static inline int32_t take_frame_symbols(AudioRun& r,
                                                                        FrameSymbols& symbols) {
  top_up(r.in);
#pragma GCC unroll 4
  for (int32_t k = 0; k < N; k++) {
    if (k == 3 && r.in.count < MAX_CODE_BITS) top_up(r.in);
    symbols.s[k] = take_symbol(r.in, r.tables[k]);
    if (symbols.s[k] == AUDIO_NEW_TABLES) return k;
  }
  return N;
}

// Whole frames of N channels in lanes while `group` holds one, counting a
// fresh group where the one at hand runs short and the run would go on;
// returns the channel of a new-tables symbol, or N with the rest of the
// group (0..N-1) in `group`; or -1, with nothing decoded, where the lanes
// cannot take the records' sums (see sums_fit_lanes). The records (and
// their noted error inputs) are up to date before and after.
template <int N>
static int32_t decode_lane_frames(AudioRun& r, AudioChannel (&channels)[N],
                                  ErrorInputs (&inputs)[N], int32_t& group, int64_t stop) {
  for (int c = 0; c < N; c++) flush_error_inputs(channels[c], inputs[c]);
  if (!sums_fit_lanes(channels)) return -1;
  // Copies of the run, the lanes and the count in locals, whose addresses
  // no call takes: the loop keeps them in registers.
  AudioRun run = r;
  int32_t left = group;
  ChannelLanes f = load_lanes(channels);
  FrameSymbols symbols;
  int32_t cut = N;
  for (;;) {
    // The test the caller makes at a group's end. Within a group (1..N-1
    // symbols left) the run goes on, and a fresh count from here covers
    // them and more; a fresh count at the end would be at least 1 even
    // where the run must stop.
    if (left < N) {
      if (left == 0 && (run.remaining <= stop || refill_due(run.in))) break;
      left = symbols_before_test(run, stop);
      if (left < N) break;
    }
    // A fresh record per frame, copied out only for a cut frame, stays in
    // registers.
    FrameSymbols frame;
    cut = take_frame_symbols<N>(run, frame);
    if (cut < N) {
      symbols = frame;
      break;
    }
    make_frame(f, channels, frame, run);
    left -= N;
  }
  store_lanes(f, channels);
  r = run;
  group = left;
  // A frame cut short by new tables: the bytes of its channels before them.
  if (cut < N) finish_cut_frame(r, channels, inputs, symbols, cut);
  return cut;
}
#endif

// decode_audio_symbols for N channels.
template <int N>
static void decode_channels(UnpackState& u, int64_t stop, OutputCursor& out) {
  AudioChannel channels[N];
  ErrorInputs inputs[N];
  for (int c = 0; c < N; c++) {
    channels[c] = u.audio_channels[c];
    clear_error_inputs(inputs[c], 0);
  }
  AudioRun r = {load_bit_register(u), out.bytes,       out.mask,      out.pos,
                u.remaining,          u.channel_delta, u.audio_tables};
  int32_t channel = u.current_channel;
  bool new_tables = false;

  do {
    int32_t group = symbols_before_test(r, stop);
    while (group > 0) {
      // Whole frames where they fit; the bytes of a frame begun in an
      // earlier run, or cut short by the group's end, one at a time.
      if (channel == 0 && group >= N) {
#if defined(__SSE2__)
        if constexpr (N == 4 || N == 2) {
          channel = decode_lane_frames(r, channels, inputs, group, stop);
          new_tables = channel >= 0 && channel < N;
          if (new_tables) break;
          if (channel == N) {
            channel = 0;
            continue;
          }
          channel = 0;  // the lanes declined: a frame the plain way
        }
#endif
        channel = decode_frame_from<0>(r, channels, inputs);
        new_tables = channel < N;
        if (new_tables) break;
        channel = 0;
        group -= N;
        continue;
      }
      new_tables = !decode_byte_at<0>(r, channels, inputs, channel);
      if (new_tables) break;
      if (++channel == N) channel = 0;
      group--;
    }
  } while (!new_tables && r.remaining > stop && !refill_due(r.in));

  store_bit_register(u, r.in);
  out.pos = r.win_pos;
  u.remaining = r.remaining;
  for (int c = 0; c < N; c++) {
    flush_error_inputs(channels[c], inputs[c]);
    u.audio_channels[c] = channels[c];
  }
  u.current_channel = channel;
  u.channel_delta = r.channel_delta;
  if (new_tables) read_code_tables(u);
}

// A table header sets channel_count to 1..4, and current_channel below it,
// before any audio symbol.
void decode_audio_symbols(UnpackState& u, int64_t stop, OutputCursor& out) {
  switch (u.channel_count) {
    case 1:
      decode_channels<1>(u, stop, out);
      break;
    case 2:
      decode_channels<2>(u, stop, out);
      break;
    case 3:
      decode_channels<3>(u, stop, out);
      break;
    default:
      decode_channels<4>(u, stop, out);
      break;
  }
}

}  // namespace decoder
}  // namespace rar
