#include "rar/decoder/lz_unpack.h"

#include <cstdint>
#include <cstring>

#include "rar/decoder/audio_unpack.h"
#include "rar/decoder/bit_input.h"
#include "rar/decoder/code_tables.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/decoder/unpack_state.h"
#include "rar/format/debug_log.h"
#include "rar/format/rar20_format.h"

namespace rar {
inline namespace decoder {
// The decoder's one state record (unpack_state.h), owned here.
static UnpackState state;

UnpackState& unpack_state() { return state; }
void reset_unpack_state() { memset(static_cast<void*>(&state), 0, sizeof state); }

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

// d[i] = s[i] for i = 0 .. length - 1 in turn, within one buffer, so a
// source less than `length` behind repeats the last d - s bytes. Chunks give
// the byte loop's result when every byte they read is already final: a
// source at least 8 bytes behind reads only bytes from before d or bytes an
// earlier chunk wrote; a source ahead must not reach the destination at all.
// The last chunk ends exactly at the match's end, rewriting some bytes with
// the values they have.
__attribute__((always_inline)) static inline void copy_forward(uint8_t* d, const uint8_t* s,
                                                               uint32_t length) {
  int chunks = s < d ? d - s >= 8 : uint32_t(s - d) >= length;
  if (chunks && length >= 8) {
    for (uint32_t i = 0; i + 8 < length; i += 8) copy8(d + i, s + i);
    copy8(d + length - 8, s + length - 8);
  } else if (chunks && length >= 4) {
    copy4(d, s);
    copy4(d + length - 4, s + length - 4);
  } else if (chunks && length >= 2) {
    copy2(d, s);
    copy2(d + length - 2, s + length - 2);
  } else if (s + 1 == d) {
    memset(d, *s, length);
  } else {
    for (uint32_t i = 0; i < length; i++) d[i] = s[i];
  }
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
  copy_forward(w + dst, w + src, length);
  return end;
}

// --- Straight into the member buffer ------------------------------------------
//
// The wanted member of rar_get_member is decoded straight into its buffer
// instead of the window, which spares copying every byte out of the window
// and touching the bytes twice. Position i of that output stands for window
// position (window_start + i) & WINDOW_MASK. What the window would hold is
// still there when needed: a match reaching back before the member's start
// reads the window, which nothing has written since; bytes of a last match
// that run past the buffer go to the window (the final flush reports the
// overrun as usual); and when a member decodes after it (keep_window), its
// last window's worth of bytes is copied to the window, as decoding leaves it.
static struct {
  uint8_t* bytes;         // the member's buffer from the first byte decoded
  uint32_t size;          // room in it
  uint32_t window_start;  // win_pos when the member started
} direct;

// The window's byte for output position i, which lies before the member's
// start or past its buffer.
static inline uint8_t& window_byte_at(uint32_t i) {
  return state.window[(direct.window_start + i) & WINDOW_MASK];
}

// copy_in_window for output position dst of the member decoded straight.
// A distance past the window's size reaches, as in the window, the byte at
// that distance modulo the window's size.
__attribute__((always_inline)) static inline uint32_t copy_in_output(uint8_t* out, uint32_t dst,
                                                                     uint32_t length,
                                                                     uint32_t distance) {
  uint32_t back = ((distance - 1) & WINDOW_MASK) + 1;
  if (back <= dst && dst + length <= direct.size) {
    copy_forward(out + dst, out + dst - back, length);
    return dst + length;
  }
  for (uint32_t i = dst; i < dst + length; i++) {
    uint32_t src = i - back;  // wraps below 0 for bytes before the member
    uint8_t byte = src < direct.size ? out[src] : window_byte_at(src);
    if (i < direct.size)
      out[i] = byte;
    else
      window_byte_at(i) = byte;
  }
  return dst + length;
}

// Ends a member decoded straight: `produced` bytes came, of which those that
// fit the buffer count as delivered, unless some did not fit; the window
// gets the last of them when a member decodes after it (keep_window).
static void finish_direct_output(uint32_t produced) {
  UnpackState& u = state;
  if (produced > direct.size) {
    debug_log_write("Fatal! Buffer overrun during decompression!", __FILE__, __LINE__);
    stop_at_overrun();
  } else {
    *u.io.delivered += produced;
  }
  // Bytes past the buffer are in the window already, and are the newest.
  uint32_t end = produced < direct.size ? produced : direct.size;
  uint32_t first = !u.io.keep_window ? end : produced > WINDOW_SIZE ? produced - WINDOW_SIZE : 0;
  for (uint32_t i = first; i < end;) {
    uint32_t at = (direct.window_start + i) & WINDOW_MASK;
    uint32_t piece = end - i < WINDOW_SIZE - at ? end - i : WINDOW_SIZE - at;
    memcpy(u.window + at, direct.bytes + i, piece);
    i += piece;
  }
  u.win_pos = (direct.window_start + produced) & WINDOW_MASK;
  u.flushed_pos = u.win_pos;
}

void copy_match(uint32_t length, uint32_t distance) {
  UnpackState& u = state;
  u.window_zero_tail = 0;  // a test's match may land anywhere
  u.win_pos = copy_in_window(u.window, u.win_pos, length, distance);
}

void flush_window() {
  UnpackState& u = state;
  if (!u.io.deliver) {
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
  uint32_t count = *u.io.delivered;
  if (uint64_t(count) + first + second > u.io.unpacked_size) {
    debug_log_write("Fatal! Buffer overrun during decompression!", __FILE__, __LINE__);
    stop_at_overrun();
  } else {
    bool kept = first == 0 || u.io.deliver(u.window + u.flushed_pos, first);
    if (kept && second > 0) kept = u.io.deliver(u.window, second);
    if (!kept) u.remaining = -1;
  }
  u.flushed_pos = u.win_pos;
}

// Decodes LZ symbols into the window: one, and then more while none of the
// tests that unpack_member makes before each symbol could fire, that is while
// `remaining` stays above `stop` (which covers both the loop's end and
// the flush) and in_pos stays at or below the refill point. The tests run
// once per group of symbols that cannot make either fire before its last.
// The hot state lives in locals meanwhile: stores into the window could
// alias the state record, which would force the compiler to reload it after
// every byte. Returns after a new-tables symbol, with the header read.
static void decode_lz_symbols(int64_t stop, OutputCursor& out) {
  UnpackState& u = state;
  uint8_t* const w = out.bytes;
  const uint32_t mask = out.mask;
  const bool straight = mask != WINDOW_MASK;
  BitRegister in = load_bit_register(u);
  uint32_t win_pos = out.pos;
  int64_t remaining = u.remaining;
  uint32_t last_distance = u.last_distance;
  uint32_t last_length = u.last_length;
  uint32_t old_distances[4];
  memcpy(old_distances, u.old_distances, sizeof old_distances);
  uint32_t old_distance_count = u.old_distance_count;
  int new_tables = 0;

  do {
    // Each symbol lowers `remaining` by at most MAX_SYMBOL_BYTES.
    int32_t group = symbols_before_refill(in, MAX_SYMBOL_BITS);
    int64_t before_stop = (remaining - stop - 1) / MAX_SYMBOL_BYTES + 1;
    if (before_stop < group) group = int32_t(before_stop > 1 ? before_stop : 1);
    do {
      win_pos &= mask;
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
      remaining -= length;
      win_pos = straight ? copy_in_output(w, win_pos, length, distance)
                         : copy_in_window(w, win_pos, length, distance);
    } while (--group > 0);
  } while (!new_tables && remaining > stop && !refill_due(in));

  store_bit_register(u, in);
  out.pos = win_pos;
  u.remaining = remaining;
  u.last_distance = last_distance;
  u.last_length = last_length;
  memcpy(u.old_distances, old_distances, sizeof old_distances);
  u.old_distance_count = old_distance_count;
  if (new_tables) read_code_tables(u);
}

static void decode_symbols(int64_t stop, OutputCursor& out) {
  if (state.audio_mode)
    decode_audio_symbols(state, stop, out);
  else
    decode_lz_symbols(stop, out);
}

// Decodes in the window, flushing its bytes out before they are overwritten.
static void decode_in_window() {
  UnpackState& u = state;
  // An empty member decodes no symbol.
  if (u.remaining > 0) {
    u.remaining--;
    do {
      u.win_pos &= WINDOW_MASK;
      if (u.in_pos > SYMBOL_REFILL_AT) refill_input(u, 0);
      if (((u.flushed_pos - u.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && u.flushed_pos != u.win_pos)
        flush_window();
      // At most WINDOW_SIZE - FLUSH_MARGIN bytes wait now, and every byte a
      // symbol adds lowers `remaining` by one: the flush test above
      // fires again once more than `room` bytes have come, not before.
      int32_t waiting = int32_t((u.win_pos - u.flushed_pos) & WINDOW_MASK);
      int32_t room = int32_t(WINDOW_SIZE - FLUSH_MARGIN) - waiting;
      int64_t stop = u.remaining - room - 1;
      if (stop < -1) stop = -1;
      OutputCursor out = {u.window, WINDOW_MASK, u.win_pos};
      decode_symbols(stop, out);
      u.win_pos = out.pos;
    } while (u.remaining >= 0);
  } else {
    u.remaining = -1;
  }
  read_trailing_tables(u);
  flush_window();
}

// Decodes straight into the member buffer: the same loop with no flushes,
// as nothing is overwritten.
static void decode_straight() {
  UnpackState& u = state;
  direct.bytes = u.io.output + *u.io.delivered;
  direct.size = u.io.unpacked_size - *u.io.delivered;
  direct.window_start = u.win_pos & WINDOW_MASK;
  OutputCursor out = {direct.bytes, 0xFFFFFFFF, 0};
  if (u.remaining > 0) {
    u.remaining--;
    do {
      if (u.in_pos > SYMBOL_REFILL_AT) refill_input(u, 0);
      decode_symbols(-1, out);
    } while (u.remaining >= 0);
  } else {
    u.remaining = -1;
  }
  read_trailing_tables(u);
  finish_direct_output(out.pos);
}

// Whether the member being decoded produced more than its unpacked size.
static bool overran = false;

void stop_at_overrun() {
  overran = true;
  state.remaining = -1;
}

void use_zeroed_window(uint8_t* window) {
  state.window = window;
  state.window_zero_tail = WINDOW_SIZE;
}

// Before a member is decoded: the window positions it may write are its
// first position and up to its size plus a last symbol's overrun after it;
// past the window's end, any.
static void note_window_writes() {
  UnpackState& u = state;
  uint64_t end = uint64_t(u.win_pos) + u.io.unpacked_size + FLUSH_MARGIN;
  uint32_t untouched = end < WINDOW_SIZE ? WINDOW_SIZE - uint32_t(end) : 0;
  if (untouched < u.window_zero_tail) u.window_zero_tail = untouched;
}

// A solid member that is the first one decoded in an extraction reads
// window bytes no member wrote: the caller allocates the window with calloc
// (use_zeroed_window), so they are zero. A member with an output buffer goes
// straight into it; every other one (not wanted, or delivered in pieces)
// through the window.
UnpackEnd unpack_member(uint8_t* window, const UnpackIo& io) {
  UnpackState& u = state;
  u.io = io;
  u.remaining = io.unpacked_size;
  overran = false;
  if (window != u.window) {
    u.window = window;
    u.window_zero_tail = 0;
  }
  init_unpack_state(u);
  note_window_writes();
  refill_input(u, 1);
  if (!io.solid) read_code_tables(u);
  if (io.output)
    decode_straight();
  else
    decode_in_window();
  return overran ? UnpackEnd::OVERRUN : UnpackEnd::SIZE_REACHED;
}

// Only what the members decoded in the window may have written
// (note_window_writes) needs clearing; nothing else writes it.
void clear_window(uint8_t* window) {
  uint32_t known_zero = window == state.window ? state.window_zero_tail : 0;
  memset(window, 0, WINDOW_SIZE - known_zero);
  use_zeroed_window(window);
}

}  // namespace decoder
}  // namespace rar
