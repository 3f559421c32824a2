#include "musicdisk/rar/lz_unpack.h"

#include <cstring>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/audio_unpack.h"
#include "musicdisk/rar/bit_input.h"
#include "musicdisk/rar/code_tables.h"
#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/member_extraction.h"
#include "musicdisk/rar/unpack_state.h"

namespace rar {

UnpackState unpack_state;
int32_t unpack_remaining = 0;

void reset_unpack_state() { memset(&unpack_state, 0, sizeof unpack_state); }

// The LZ alphabet of main_table, beyond the literals 0..255.
constexpr uint32_t REPEAT_LAST_MATCH = 256;
constexpr uint32_t OLD_DISTANCE_FIRST = 257;  // 257..260: the latest .. fourth latest
constexpr uint32_t SHORT_MATCH_FIRST = 261;   // 261..268: length 2, short distance
constexpr uint32_t MATCH_FIRST = 270;         // 270..297: length slot, then distance

constexpr uint32_t REFILL_AT = 8162;
// One symbol adds at most 260 bytes, so flushing when fewer than this many
// window bytes are free means no byte is overwritten before it is flushed.
constexpr uint32_t FLUSH_MARGIN = 270;

static const uint8_t length_base[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                        12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                        64, 80, 96, 112, 128, 160, 192, 224};
static const uint8_t length_bits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
static const uint32_t distance_base[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
    32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
    32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
    524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
static const uint8_t distance_bits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,
                                          5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                          11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,
                                          16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
static const uint8_t short_distance_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint8_t short_distance_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Far matches are one byte (two for the farthest) longer than coded, and
// a reused old distance from 257 on one more still.
constexpr uint32_t FAR_DISTANCE = 0x2000;
constexpr uint32_t FARTHEST_DISTANCE = 0x40000;
constexpr uint32_t REUSE_NEAR_LIMIT = 0x101;

void copy_match(uint32_t length, uint32_t distance) {
  UnpackState& u = unpack_state;
  uint8_t* w = u.window;
  uint32_t dst = u.win_pos;
  uint32_t src = (dst - distance) & WINDOW_MASK;
  u.win_pos = (dst + length) & WINDOW_MASK;

  if (dst + length > WINDOW_SIZE || src + length > WINDOW_SIZE) {
    for (uint32_t i = 0; i < length; i++) w[(dst + i) & WINDOW_MASK] = w[(src + i) & WINDOW_MASK];
    return;
  }
  // Neither end wraps. A source ahead of the destination, or one that ends
  // before it, reads only bytes this copy does not write: memmove is exact.
  if (src >= dst || dst - src >= length) {
    memmove(w + dst, w + src, length);
    return;
  }
  // Overlapping: the copy repeats the last `distance` bytes. Chunks of
  // 8 bytes read only bytes that are already final when distance >= 8.
  uint32_t i = 0;
  if (distance >= 8)
    for (; i + 8 <= length; i += 8) memcpy(w + dst + i, w + src + i, 8);
  for (; i < length; i++) w[dst + i] = w[src + i];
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

static void push_old_distance(uint32_t distance) {
  UnpackState& u = unpack_state;
  u.old_distances[u.old_distance_count & 3] = distance;
  u.old_distance_count++;
}

static void record_match(uint32_t length, uint32_t distance) {
  UnpackState& u = unpack_state;
  u.last_distance = distance;
  u.last_length = length;
  push_old_distance(distance);
  unpack_remaining -= int32_t(length);
  copy_match(length, distance);
}

static void decode_match(uint32_t s) {
  UnpackState& u = unpack_state;
  uint32_t slot = s - MATCH_FIRST;
  uint32_t length = length_base[slot] + 3;
  if (length_bits[slot]) length += read_bits(length_bits[slot]);
  uint32_t d = decode_symbol(u.distance_table);
  uint32_t distance = distance_base[d] + 1;
  if (distance_bits[d]) distance += read_bits(distance_bits[d]);
  if (distance >= FAR_DISTANCE) length++;
  if (distance >= FARTHEST_DISTANCE) length++;
  record_match(length, distance);
}

static void decode_repeat_last_match() {
  UnpackState& u = unpack_state;
  push_old_distance(u.last_distance);
  unpack_remaining -= int32_t(u.last_length);
  copy_match(u.last_length, u.last_distance);
}

static void decode_old_distance_match(uint32_t s) {
  UnpackState& u = unpack_state;
  uint32_t distance = u.old_distances[(u.old_distance_count - (s - REPEAT_LAST_MATCH)) & 3];
  uint32_t r = decode_symbol(u.reuse_length_table);
  uint32_t length = length_base[r] + 2;
  if (length_bits[r]) length += read_bits(length_bits[r]);
  if (distance >= REUSE_NEAR_LIMIT) length++;
  if (distance >= FAR_DISTANCE) length++;
  if (distance >= FARTHEST_DISTANCE) length++;
  record_match(length, distance);
}

static void decode_short_match(uint32_t s) {
  uint32_t n = s - SHORT_MATCH_FIRST;
  uint32_t distance = short_distance_base[n] + 1 + read_bits(short_distance_bits[n]);
  record_match(2, distance);
}

static void decode_lz_symbol() {
  UnpackState& u = unpack_state;
  uint32_t s = decode_symbol(u.main_table);
  if (s < REPEAT_LAST_MATCH) {
    u.window[u.win_pos++] = uint8_t(s);
    unpack_remaining--;
  } else if (s >= MATCH_FIRST) {
    decode_match(s);
  } else if (s == LZ_NEW_TABLES) {
    read_code_tables();
  } else if (s == REPEAT_LAST_MATCH) {
    decode_repeat_last_match();
  } else if (s < SHORT_MATCH_FIRST) {
    decode_old_distance_match(s);
  } else {
    decode_short_match(s);
  }
}

static void decode_audio_symbol() {
  UnpackState& u = unpack_state;
  uint32_t s = decode_symbol(u.audio_tables[u.current_channel]);
  if (s == AUDIO_NEW_TABLES) {
    read_code_tables();
    return;
  }
  u.window[u.win_pos++] = decode_audio_byte(s);
  if (++u.current_channel == u.channel_count) u.current_channel = 0;
  unpack_remaining--;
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
      if (u.in_pos > REFILL_AT) refill_input(0);
      if (((u.flushed_pos - u.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && u.flushed_pos != u.win_pos)
        flush_window();
      if (u.audio_mode)
        decode_audio_symbol();
      else
        decode_lz_symbol();
    } while (unpack_remaining >= 0);
  } else {
    unpack_remaining = -1;
  }
  read_trailing_tables();
  flush_window();
}

}  // namespace rar
