// bit_input.h - the packed stream as bits, most significant first, and
// canonical Huffman decoding.
//
// The stream is read through unpack_state.in_buf (8192 bytes), refilled from
// read_packed. A peek depends on the three bytes at in_pos, so callers refill
// before in_pos gets close to the end: when it passes 8162 (before each LZ or
// audio symbol), 8167 (at a table header's start) or 8187 (before each
// code-length symbol). Between two such tests the decoder consumes at most
// 51 bits (an LZ match), 80 (a header's fixed part) or 22 (a code-length
// symbol and its run), so in_pos stays at or below 8189 on any input.
#ifndef MUSICDISK_RAR_BIT_INPUT_H
#define MUSICDISK_RAR_BIT_INPUT_H

#include <cstdint>

#include "musicdisk/rar/unpack_state.h"

namespace rar {

// first != 0: the fill at a member's start, 8192 bytes from position 0.
// Otherwise keeps the last 32 bytes and appends up to 8160 new ones; callers
// refill only once in_pos has passed 8160. A refill that is due after one
// that got nothing means a whole buffer of left-over bytes has been decoded:
// no sound member gets there, while a crafted one could run on forever (new
// table headers produce no output), so unpack_remaining becomes -1 and the
// member ends, to fail at its CRC check.
void refill_input(int first);

// The next 16 bits of the stream, the first in the top bit. Consumes nothing.
// Loads four bytes at once; the fourth (in_buf's pad byte at the very end)
// is always shifted out, so the result depends on three bytes only.
inline uint32_t peek_bits() {
  const UnpackState& u = unpack_state;
  const uint8_t* p = u.in_buf + u.in_pos;
  uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  return (v >> (16 - u.in_bit)) & 0xFFFF;
}

// Consumes n bits, 0..16.
inline void skip_bits(uint32_t n) {
  UnpackState& u = unpack_state;
  u.in_bit += n;
  u.in_pos += u.in_bit >> 3;
  u.in_bit &= 7;
}

// Returns the next n bits (1..16) as a number and consumes them.
inline uint32_t read_bits(uint32_t n) {
  uint32_t v = peek_bits() >> (16 - n);
  skip_bits(n);
  return v;
}

// Builds `table` from one code length (0..15, 0: no code) per symbol of an
// alphabet of `symbol_count` symbols (at most 298). Incomplete and
// over-subscribed length sets are not refused; decode_symbol still returns
// one of table.symbols for every bit pattern.
void build_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t symbol_count);

// Decodes a code longer than QUICK_BITS from the peeked pattern f.
uint32_t decode_long_symbol(const DecodeTable& table, uint32_t f);

// Decodes and consumes one code, returning its symbol. The lowest peeked bit
// is cleared: codes have at most 15 bits, and the cleared bit lets the
// all-ones pattern reach the last code of a complete set, whose limit is
// capped at 0xFFFF.
inline uint32_t decode_symbol(const DecodeTable& table) {
  uint32_t f = peek_bits() & 0xFFFE;
  uint32_t entry = table.quick[f >> (16 - QUICK_BITS)];
  if (entry == 0) return decode_long_symbol(table, f);
  skip_bits(entry >> 12);
  return entry & 0xFFF;
}

}  // namespace rar

#endif
