// rar20_format.h - the constants of the RAR 2.0 compressed format, as the
// encoder needs them: alphabets, special symbols, the length and distance
// slot tables, and the slot lookups that invert them.
#ifndef TOOLS_DISPACK_COMPRESSOR_RAR20_FORMAT_H
#define TOOLS_DISPACK_COMPRESSOR_RAR20_FORMAT_H

#include <cstdint>

namespace rar20 {

constexpr uint32_t WINDOW_SIZE = 0x100000;
// Older bytes are in the decoder's window too, but the match finder's chains
// reach back one byte less than the window.
constexpr uint32_t MAX_DISTANCE = WINDOW_SIZE - 1;

constexpr int BIT_LENGTH_SYMBOLS = 19;
constexpr int MAIN_SYMBOLS = 298;
constexpr int DISTANCE_SYMBOLS = 48;
constexpr int REUSE_LENGTH_SYMBOLS = 28;
constexpr int LZ_TABLE_SIZE = MAIN_SYMBOLS + DISTANCE_SYMBOLS + REUSE_LENGTH_SYMBOLS;  // 374
constexpr int DISTANCE_TABLE_START = MAIN_SYMBOLS;
constexpr int REUSE_TABLE_START = MAIN_SYMBOLS + DISTANCE_SYMBOLS;
constexpr int AUDIO_SYMBOLS = 257;
constexpr int MAX_CHANNELS = 4;
constexpr int MAX_TABLE_SIZE = AUDIO_SYMBOLS * MAX_CHANNELS;  // 1028
constexpr int MAX_CODE_BITS = 15;

// Main alphabet.
constexpr int REPEAT_LAST = 256;
constexpr int OLD_DISTANCE = 257;  // 257..260, latest first
constexpr int SHORT_MATCH = 261;   // 261..268
constexpr int LZ_NEW_TABLES = 269;
constexpr int MATCH = 270;  // 270..297
// Audio alphabet.
constexpr int AUDIO_NEW_TABLES = 256;

// Code-length symbols of a table header.
constexpr int REPEAT_PREVIOUS = 16;  // + 2 bits: 3..6 copies of the length before
constexpr int ZEROS_SHORT = 17;      // + 3 bits: 3..10 zeros
constexpr int ZEROS_LONG = 18;       // + 7 bits: 11..138 zeros

constexpr uint8_t length_base[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t length_bits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t distance_base[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t distance_bits[48] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t short_distance_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t short_distance_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The largest value a length slot covers: length_base[27] plus its 5 bits.
constexpr uint32_t MAX_CODED_LENGTH = 255;

// Slot of a coded length 0..255 (the length less its minimum and bonus).
inline int length_slot(uint32_t coded) {
  if (coded < 8) return int(coded);
  int top = 31 - __builtin_clz(coded);  // 3..7
  return 4 * (top - 1) + int((coded >> (top - 2)) & 3);
}

// Slot of a distance 1..1,048,576 in distance_base.
inline int distance_slot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 4) return int(v);
  if (v >= 131072) return 34 + int((v - 131072) >> 16);
  int top = 31 - __builtin_clz(v);
  return 2 * top + int((v >> (top - 1)) & 1);
}

// Slot of a short-match distance 1..256.
inline int short_distance_slot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 8) return v < 4 ? 0 : 1;
  if (v >= 192) return 7;
  return 31 - __builtin_clz(v) - 1;  // 8..15 -> 2, 16..31 -> 3, ... 128..191 -> 6
}

// The decoder lengthens matches at long distances; these are the bonuses it adds.
inline uint32_t match_bonus(uint32_t distance) {
  return (distance >= 0x2000) + (distance >= 0x40000);
}
inline uint32_t old_distance_bonus(uint32_t distance) {
  return (distance >= 0x101) + match_bonus(distance);
}

}  // namespace rar20

#endif
