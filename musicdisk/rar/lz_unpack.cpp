#include "musicdisk/rar/lz_unpack.h"

#include <cstring>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/audio_unpack.h"
#include "musicdisk/rar/bit_input.h"
#include "musicdisk/rar/code_tables.h"
#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/member_extraction.h"
#include "musicdisk/rar/rar20_format.h"
#include "musicdisk/rar/unpack_state.h"

namespace rar {

UnpackState unpack_state;
int32_t unpack_remaining = 0;

void reset_unpack_state() { memset(&unpack_state, 0, sizeof unpack_state); }

// One symbol adds at most MAX_SYMBOL_BYTES, so flushing when fewer than
// FLUSH_MARGIN window bytes are free means no byte is overwritten before it
// is flushed.
constexpr uint32_t FLUSH_MARGIN = 270;
constexpr int32_t MAX_SYMBOL_BYTES = MAX_MATCH_LENGTH;
static_assert(FLUSH_MARGIN > uint32_t(MAX_SYMBOL_BYTES), "a symbol fits the flush margin");

// Eight, four or two bytes through a register: exact even where the two overlap.
static inline void copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  memcpy(&v, src, 8);
  memcpy(dst, &v, 8);
}

static inline void copy4(uint8_t* dst, const uint8_t* src) {
  uint32_t v;
  memcpy(&v, src, 4);
  memcpy(dst, &v, 4);
}

static inline void copy2(uint8_t* dst, const uint8_t* src) {
  uint16_t v;
  memcpy(&v, src, 2);
  memcpy(dst, &v, 2);
}

// window[dst + i] = window[(dst - distance + i) & WINDOW_MASK] for i = 0 ..
// length - 1 in turn, so a distance below the length repeats the last
// `distance` bytes. Returns the position after the match, masked. Always
// inlined: it is most of the work of a match.
__attribute__((always_inline)) static inline uint32_t copy_in_window(uint8_t* w, uint32_t dst,
                                                                     uint32_t length,
                                                                     uint32_t distance) {
  uint32_t src = (dst - distance) & WINDOW_MASK;
  uint32_t end = (dst + length) & WINDOW_MASK;
  if (dst + length > WINDOW_SIZE || src + length > WINDOW_SIZE) {
    for (uint32_t i = 0; i < length; i++) w[(dst + i) & WINDOW_MASK] = w[(src + i) & WINDOW_MASK];
    return end;
  }
  // Neither end wraps. Chunks give the byte loop's result when every byte
  // they read is already final: a source at least 8 bytes behind reads only
  // bytes from before dst or bytes an earlier chunk wrote; a source ahead
  // must not reach the destination at all. The last chunk ends exactly at
  // the match's end, rewriting some bytes with the values they have.
  uint8_t* d = w + dst;
  const uint8_t* s = w + src;
  int chunks = src < dst ? dst - src >= 8 : src - dst >= length;
  if (chunks && length >= 8) {
    for (uint32_t i = 0; i + 8 < length; i += 8) copy8(d + i, s + i);
    copy8(d + length - 8, s + length - 8);
  } else if (chunks && length >= 4) {
    copy4(d, s);
    copy4(d + length - 4, s + length - 4);
  } else if (chunks && length >= 2) {
    copy2(d, s);
    copy2(d + length - 2, s + length - 2);
  } else if (src + 1 == dst) {
    memset(d, *s, length);
  } else {
    for (uint32_t i = 0; i < length; i++) d[i] = s[i];
  }
  return end;
}

void copy_match(uint32_t length, uint32_t distance) {
  UnpackState& u = unpack_state;
  u.win_pos = copy_in_window(u.window, u.win_pos, length, distance);
}

void flush_window() {
  UnpackState& u = unpack_state;
  if (!member_wanted) {
    u.flushed_pos = u.win_pos;
    return;
  }
  // Waiting bytes are window[flushed_pos .. win_pos), or, when they wrap,
  // window[flushed_pos .. end) followed by window[0 .. win_pos).
  uint32_t first, second;
  if (u.win_pos >= u.flushed_pos) {
    first = u.win_pos - u.flushed_pos;
    second = 0;
  } else {
    first = WINDOW_SIZE - u.flushed_pos;
    second = u.win_pos;
  }
  uint32_t count = *member_output_count;
  if (uint64_t(count) + first + second > file_header.unpacked_size) {
    debug_log_write("Fatal! Buffer overrun during decompression!", __FILE__, __LINE__);
    unpack_remaining = -1;
  } else if (first + second > 0) {  // a 0-byte member may have no buffer at all
    memcpy(member_output + count, u.window + u.flushed_pos, first);
    memcpy(member_output + count + first, u.window, second);
    *member_output_count = count + first + second;
  }
  u.flushed_pos = u.win_pos;
}

// Decodes LZ symbols into the window: one, and then more while none of the
// tests that unpack_member makes before each symbol could fire, that is while
// unpack_remaining stays above `stop` (which covers both the loop's end and
// the flush) and in_pos stays at or below the refill point. The tests run
// once per group of symbols that cannot make either fire before its last.
// The hot state lives in locals meanwhile: stores into the window could
// alias the state record, which would force the compiler to reload it after
// every byte. Returns after a new-tables symbol, with the header read.
static void decode_lz_symbols(int32_t stop) {
  UnpackState& u = unpack_state;
  uint8_t* const w = u.window;
  BitRegister in = load_bit_register();
  uint32_t win_pos = u.win_pos;
  int32_t remaining = unpack_remaining;
  uint32_t last_distance = u.last_distance;
  uint32_t last_length = u.last_length;
  uint32_t old_distances[4];
  memcpy(old_distances, u.old_distances, sizeof old_distances);
  uint32_t old_distance_count = u.old_distance_count;
  int new_tables = 0;

  do {
    // Each symbol lowers unpack_remaining by at most MAX_SYMBOL_BYTES.
    int32_t group = symbols_before_refill(in, MAX_SYMBOL_BITS);
    int64_t before_stop = (int64_t(remaining) - stop - 1) / MAX_SYMBOL_BYTES + 1;
    if (before_stop < group) group = int32_t(before_stop > 1 ? before_stop : 1);
    do {
      win_pos &= WINDOW_MASK;
      top_up(in);
      uint32_t s = take_symbol(in, u.main_table);
      if (s < REPEAT_LAST_MATCH) {
        w[win_pos++] = uint8_t(s);
        remaining--;
        continue;
      }
      if (s == LZ_NEW_TABLES) {
        new_tables = 1;
        break;
      }

      uint32_t length, distance;
      if (s >= MATCH_FIRST) {
        uint32_t slot = s - MATCH_FIRST;
        length = length_base[slot] + 3 + take_bits(in, length_bits[slot]);
        uint32_t d = take_symbol(in, u.distance_table);
        distance = distance_base[d] + 1 + take_bits(in, distance_bits[d]);
        if (distance >= FAR_DISTANCE) length++;
        if (distance >= FARTHEST_DISTANCE) length++;
      } else if (s == REPEAT_LAST_MATCH) {
        // The last match again: recording it leaves last_* as they are.
        length = last_length;
        distance = last_distance;
      } else if (s < SHORT_MATCH_FIRST) {
        distance = old_distances[(old_distance_count - 1 - (s - OLD_DISTANCE_FIRST)) & 3];
        uint32_t r = take_symbol(in, u.reuse_length_table);
        length = length_base[r] + 2 + take_bits(in, length_bits[r]);
        if (distance >= REUSE_NEAR_LIMIT) length++;
        if (distance >= FAR_DISTANCE) length++;
        if (distance >= FARTHEST_DISTANCE) length++;
      } else {
        uint32_t n = s - SHORT_MATCH_FIRST;
        distance = short_distance_base[n] + 1 + take_bits(in, short_distance_bits[n]);
        length = 2;
      }
      last_distance = distance;
      last_length = length;
      old_distances[old_distance_count++ & 3] = distance;
      remaining -= int32_t(length);
      win_pos = copy_in_window(w, win_pos, length, distance);
    } while (--group > 0);
  } while (!new_tables && remaining > stop && !refill_due(in));

  store_bit_register(in);
  u.win_pos = win_pos;
  unpack_remaining = remaining;
  u.last_distance = last_distance;
  u.last_length = last_length;
  memcpy(u.old_distances, old_distances, sizeof old_distances);
  u.old_distance_count = old_distance_count;
  if (new_tables) read_code_tables();
}

// A member with FILE_SOLID that is the first one decoded in an extraction
// reads window bytes no member wrote: the driver allocates the window with
// calloc, so they are zero.
void unpack_member(uint8_t* window) {
  UnpackState& u = unpack_state;
  u.window = window;
  init_unpack_state();
  refill_input(1);
  if (!(file_header.flags & FILE_SOLID)) read_code_tables();

  // Sizes of 2 GiB and more arrive negative and decode nothing; testing
  // before the decrement keeps it from overflowing.
  if (unpack_remaining > 0) {
    unpack_remaining--;
    do {
      u.win_pos &= WINDOW_MASK;
      if (u.in_pos > SYMBOL_REFILL_AT) refill_input(0);
      if (((u.flushed_pos - u.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && u.flushed_pos != u.win_pos)
        flush_window();
      // At most WINDOW_SIZE - FLUSH_MARGIN bytes wait now, and every byte a
      // symbol adds lowers unpack_remaining by one: the flush test above
      // fires again once more than `room` bytes have come, not before.
      int32_t waiting = int32_t((u.win_pos - u.flushed_pos) & WINDOW_MASK);
      int32_t room = int32_t(WINDOW_SIZE - FLUSH_MARGIN) - waiting;
      int32_t stop = unpack_remaining - room - 1;
      if (stop < -1) stop = -1;
      if (u.audio_mode)
        decode_audio_symbols(stop);
      else
        decode_lz_symbols(stop);
    } while (unpack_remaining >= 0);
  } else {
    unpack_remaining = -1;
  }
  read_trailing_tables();
  flush_window();
}

}  // namespace rar
