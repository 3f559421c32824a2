#include "rar/decoder/code_tables.h"

#include <cstring>

#include "rar/decoder/bit_input.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/decoder/unpack_state.h"
#include "rar/format/rar20_format.h"

namespace rar {
inline namespace decoder {

// Refill thresholds: past them the next step could peek beyond the buffer.
// A peek reads PEEK_BYTES from in_pos; from a tested in_pos (bit 7 at
// worst), a header's fixed part peeks last after HEADER_FIXED_BITS - 4
// bits, a code-length symbol after its code (its run bits come last).
constexpr uint32_t HEADER_REFILL_AT = 8167;
constexpr uint32_t LENGTH_REFILL_AT = 8187;
constexpr uint32_t PEEK_BYTES = 3;
static_assert(HEADER_REFILL_AT + (7 + HEADER_FIXED_BITS - 4) / 8 + PEEK_BYTES <= IN_BUF_SIZE,
              "a header's fixed part stays in the buffer");
static_assert(LENGTH_REFILL_AT + (7 + MAX_CODE_BITS) / 8 + PEEK_BYTES == IN_BUF_SIZE,
              "a code-length symbol and its run bits just fit the buffer");
static_assert(HEADER_REFILL_AT + 1 >= IN_BUF_SIZE - IN_BUF_KEEP &&
                  LENGTH_REFILL_AT + 1 >= IN_BUF_SIZE - IN_BUF_KEEP,
              "a refill only ever moves the last IN_BUF_KEEP bytes");

// The header's fixed part: mode, keep, channels and the bit lengths.
// Returns the size of the alphabet that follows.
static uint32_t read_header_start(UnpackState& u) {
  if (u.in_pos > HEADER_REFILL_AT) refill_input(u, 0);

  uint32_t h = peek_bits(u);
  u.audio_mode = int32_t(h & HEADER_AUDIO);
  if (!(h & HEADER_KEEP)) memset(u.previous_lengths, 0, sizeof u.previous_lengths);
  skip_bits(u, 2);

  uint32_t n = LZ_TABLE_SIZE;
  if (u.audio_mode) {
    u.channel_count = int32_t(((h >> 12) & 3) + 1);
    if (u.current_channel >= u.channel_count) u.current_channel = 0;
    skip_bits(u, 2);
    n = AUDIO_SYMBOLS * uint32_t(u.channel_count);
  }

  uint8_t bit_lengths[BIT_LENGTH_SYMBOLS];
  for (uint32_t s = 0; s < BIT_LENGTH_SYMBOLS; s++) bit_lengths[s] = uint8_t(read_bits(u, 4));
  build_decode_table(bit_lengths, u.bit_length_table, BIT_LENGTH_SYMBOLS);
  return n;
}

// Reads the n code lengths into `lengths`, as differences against
// previous_lengths and runs.
static void read_lengths(UnpackState& u, uint8_t* lengths, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    if (u.in_pos > LENGTH_REFILL_AT) refill_input(u, 0);
    uint32_t s = decode_symbol(u, u.bit_length_table);
    if (s < REPEAT_PREVIOUS) {
      lengths[i] = uint8_t((s + u.previous_lengths[i]) & 15);
      i++;
      continue;
    }
    uint32_t run;
    uint8_t value = 0;
    if (s == REPEAT_PREVIOUS) {
      run = read_bits(u, 2) + 3;
      value = i > 0 ? lengths[i - 1] : 0;
    } else if (s == SHORT_ZERO_RUN) {
      run = read_bits(u, 3) + 3;
    } else {  // LONG_ZERO_RUN
      run = read_bits(u, 7) + 11;
    }
    if (run > n - i) run = n - i;
    memset(lengths + i, value, run);
    i += run;
  }
}

void read_code_tables(UnpackState& u) {
  uint32_t n = read_header_start(u);
  uint8_t lengths[MAX_TABLE_SIZE];
  read_lengths(u, lengths, n);

  if (u.audio_mode) {
    for (int32_t c = 0; c < u.channel_count; c++)
      build_decode_table(lengths + c * AUDIO_SYMBOLS, u.audio_tables[c], AUDIO_SYMBOLS);
  } else {
    build_decode_table(lengths, u.main_table, MAIN_SYMBOLS);
    build_decode_table(lengths + DISTANCE_TABLE_START, u.distance_table, DISTANCE_SYMBOLS);
    build_decode_table(lengths + REUSE_TABLE_START, u.reuse_length_table, REUSE_LENGTH_SYMBOLS);
  }
  // Only the positions this header wrote: the rest keep their lengths, so a
  // later header with a larger alphabet adds to defined values.
  memcpy(u.previous_lengths, lengths, n);
}

void init_unpack_state(UnpackState& u) {
  u.in_bit = 0;
  u.in_pos = 0;
  if (u.io.solid) return;

  u.current_channel = 0;
  u.channel_delta = 0;
  memset(u.audio_channels, 0, sizeof u.audio_channels);
  memset(u.old_distances, 0, sizeof u.old_distances);
  u.old_distance_count = 0;
  u.last_distance = 0;
  u.last_length = 0;
  memset(u.previous_lengths, 0, sizeof u.previous_lengths);
  u.win_pos = 0;
  u.flushed_pos = 0;
  memset(u.window, 0, WINDOW_SIZE - u.window_zero_tail);
  u.window_zero_tail = WINDOW_SIZE;
}

void read_trailing_tables(UnpackState& u) {
  if (uint32_t(u.in_top) < u.in_pos + 5) return;  // fewer than 5 bytes left
  if (u.audio_mode) {
    if (decode_symbol(u, u.audio_tables[u.current_channel]) == AUDIO_NEW_TABLES)
      read_code_tables(u);
  } else {
    if (decode_symbol(u, u.main_table) == LZ_NEW_TABLES) read_code_tables(u);
  }
}

}  // namespace decoder
}  // namespace rar
