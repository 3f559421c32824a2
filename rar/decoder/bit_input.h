// bit_input.h - the packed stream as bits, most significant first, and
// canonical Huffman decoding.
//
// The stream is read through the state record's in_buf (8192 bytes), refilled
// from read_packed. A peek depends on the three bytes at in_pos, so callers refill
// before in_pos gets close to the end: when it passes 8162 (before each LZ or
// audio symbol), 8167 (at a table header's start) or 8187 (before each
// code-length symbol). Between two such tests the decoder consumes at most
// 51 bits (an LZ match), 80 (a header's fixed part) or 22 (a code-length
// symbol and its run), so in_pos stays at or below 8189 on any input.
//
// The inline functions here are always inlined: they are the decoding loops'
// steps, and a call would hold the bit register in memory. An optimised
// build inlines them anyway; a sanitizing one, whose checks make every
// function larger, would not.
#ifndef RAR_DECODER_BIT_INPUT_H
#define RAR_DECODER_BIT_INPUT_H

#include <cstdint>
#include <cstring>

#include "rar/decoder/unpack_state.h"

namespace rar {
inline namespace decoder {

// first != 0: the fill at a member's start, 8192 bytes from position 0.
// Otherwise keeps the last 32 bytes and appends up to 8160 new ones; callers
// refill only once in_pos has passed 8160. A refill that is due after one
// that got nothing means a whole buffer of left-over bytes has been decoded:
// no sound member gets there, while a crafted one could run on forever (new
// table headers produce no output), so `remaining` becomes -1 and the
// member ends, to fail at its CRC check.
void refill_input(UnpackState& u, int first);

// unpack_member refills before a symbol when in_pos is past this; the
// decoding loops test the same as bit_pos >= SYMBOL_REFILL_BIT_POS.
constexpr uint32_t SYMBOL_REFILL_AT = 8162;
constexpr uint32_t SYMBOL_REFILL_BIT_POS = (SYMBOL_REFILL_AT + 1) * 8;
// From a tested in_pos (bit 7 at worst) a symbol peeks last before its
// distance bits, and the three bytes of that peek stay in the buffer; the
// refill only ever moves the last IN_BUF_KEEP bytes.
static_assert(SYMBOL_REFILL_AT + (7 + MAX_SYMBOL_BITS - distance_bits[DISTANCE_SYMBOLS - 1]) / 8 +
                      3 <=
                  IN_BUF_SIZE,
              "a symbol stays in the buffer");
static_assert(SYMBOL_REFILL_AT + 1 >= IN_BUF_SIZE - IN_BUF_KEEP, "refills keep IN_BUF_KEEP bytes");

// The next 16 bits of the stream, the first in the top bit. Consumes nothing.
// Loads four bytes at once; the fourth (in_buf's pad byte at the very end)
// is always shifted out, so the result depends on three bytes only.
__attribute__((always_inline)) inline uint32_t peek_bits(const UnpackState& u) {
  const uint8_t* p = u.in_buf + u.in_pos;
  uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  return (v >> (16 - u.in_bit)) & 0xFFFF;
}

// Consumes n bits, 0..16.
__attribute__((always_inline)) inline void skip_bits(UnpackState& u, uint32_t n) {
  u.in_bit += n;
  u.in_pos += u.in_bit >> 3;
  u.in_bit &= 7;
}

// Returns the next n bits (1..16) as a number and consumes them.
__attribute__((always_inline)) inline uint32_t read_bits(UnpackState& u, uint32_t n) {
  uint32_t v = peek_bits(u) >> (16 - n);
  skip_bits(u, n);
  return v;
}

// Builds `table` from one code length (0..15, 0: no code) per symbol of an
// alphabet of `symbol_count` symbols (at most 298). Incomplete and
// over-subscribed length sets are not refused; decode_symbol still returns
// one of table.symbols for every bit pattern.
void build_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t symbol_count);

// Finds a code longer than QUICK_BITS at the top of the peeked pattern f
// (lowest bit clear); returns its symbol and stores its length.
uint32_t find_long_symbol(const DecodeTable& table, uint32_t f, uint32_t* length);

// Finds the code at the top of the peeked 16-bit pattern f. The lowest bit
// is cleared first: codes have at most 15 bits, and the cleared bit lets the
// all-ones pattern reach the last code of a complete set, whose limit is
// capped at 0xFFFF. Returns the symbol and stores the code's length;
// consumes nothing.
__attribute__((always_inline)) inline uint32_t find_symbol(const DecodeTable& table, uint32_t f,
                                                           uint32_t* length) {
  uint32_t entry = table.quick[f >> (16 - QUICK_BITS)];
  if (entry == 0) return find_long_symbol(table, f & 0xFFFE, length);
  *length = entry & ((1u << QUICK_LENGTH_BITS) - 1);
  return entry >> QUICK_LENGTH_BITS;
}

// Decodes and consumes one code, returning its symbol.
__attribute__((always_inline)) inline uint32_t decode_symbol(UnpackState& u,
                                                             const DecodeTable& table) {
  uint32_t length;
  uint32_t symbol = find_symbol(table, peek_bits(u), &length);
  skip_bits(u, length);
  return symbol;
}

// The decoding loops read the stream through a register instead of in_pos
// and in_bit: `bits` holds the next `count` bits of the stream at its top
// (and below them whatever follows in the stream, or zeros); `next` is the
// first byte of in_buf not yet in `bits`. The stream position, in_pos * 8 +
// in_bit, is next * 8 - count. These are the bits successive peeks would
// see, as nothing refills in_buf while a loop runs.
struct BitRegister {
  uint64_t bits;
  uint32_t count;
  uint32_t next;
  const uint8_t* in_buf;  // the state record's
};

__attribute__((always_inline)) inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Tops the register up to at least 56 bits, more than the 51 one LZ symbol
// can take. The load's address is known since the previous top-up, so it
// does not wait for the symbol in between to be decoded. Reads
// in_buf[next .. next + 7]; below the refill point that stays in the buffer.
__attribute__((always_inline)) inline void top_up(BitRegister& r) {
  r.bits |= load_be64(r.in_buf + r.next) >> r.count;
  r.next += (63 - r.count) >> 3;
  r.count |= 56;
}

__attribute__((always_inline)) inline void consume(BitRegister& r, uint32_t n) {
  r.bits <<= n;
  r.count -= n;
}

// The next n bits (0..16) as a number, consumed; 0 for n = 0.
__attribute__((always_inline)) inline uint32_t take_bits(BitRegister& r, uint32_t n) {
  uint32_t v = uint32_t((r.bits >> 1) >> (63 - n));
  consume(r, n);
  return v;
}

// Decodes and consumes one code from the register. A quick entry shifts
// the register by itself (x86 shifts look at the count's low six bits only).
__attribute__((always_inline)) inline uint32_t take_symbol(BitRegister& r,
                                                           const DecodeTable& table) {
  uint32_t entry = table.quick[r.bits >> (64 - QUICK_BITS)];
  if (__builtin_expect(entry == 0, 0)) {
    uint32_t n;
    uint32_t symbol = find_long_symbol(table, uint32_t(r.bits >> 48) & 0xFFFE, &n);
    consume(r, n);
    return symbol;
  }
  r.bits <<= entry & 63;
  r.count -= entry & ((1u << QUICK_LENGTH_BITS) - 1);
  return entry >> QUICK_LENGTH_BITS;
}

// The register at in_pos and in_bit, and back.
__attribute__((always_inline)) inline BitRegister load_bit_register(const UnpackState& u) {
  BitRegister r = {0, 0, u.in_pos, u.in_buf};
  top_up(r);
  consume(r, u.in_bit);
  return r;
}

__attribute__((always_inline)) inline uint32_t bit_position(const BitRegister& r) {
  return r.next * 8 - r.count;
}

__attribute__((always_inline)) inline void store_bit_register(UnpackState& u,
                                                              const BitRegister& r) {
  u.in_pos = bit_position(r) >> 3;
  u.in_bit = bit_position(r) & 7;
}

// in_pos > SYMBOL_REFILL_AT, as unpack_member tests it before each symbol.
__attribute__((always_inline)) inline int refill_due(const BitRegister& r) {
  return bit_position(r) >= SYMBOL_REFILL_BIT_POS;
}

// How many symbols of at most max_bits bits each can be decoded before a
// refill could be due at the start of one (at least 1): the test only needs
// making after that many.
__attribute__((always_inline)) inline int32_t symbols_before_refill(const BitRegister& r,
                                                                    uint32_t max_bits) {
  if (refill_due(r)) return 1;
  return int32_t((SYMBOL_REFILL_BIT_POS - 1 - bit_position(r)) / max_bits + 1);
}

}  // namespace decoder
}  // namespace rar

#endif
