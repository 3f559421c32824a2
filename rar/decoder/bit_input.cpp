#include "rar/decoder/bit_input.h"

#include <cstring>

#include "rar/decoder/lz_unpack.h"

namespace rar {
inline namespace decoder {

void refill_input(UnpackState& u, int first) {
  if (first) {
    uint32_t got = u.io.read_packed(u.in_buf, IN_BUF_SIZE);
    u.in_pos = 0;
    u.in_top = int32_t(got);
    u.input_used_up = got == 0;
    return;
  }
  if (u.input_used_up) u.remaining = -1;
  // Both read sizes are multiples of the cipher's 16-byte block, so every
  // read starts on a block boundary of the member's packed data.
  memcpy(u.in_buf, u.in_buf + IN_BUF_SIZE - IN_BUF_KEEP, IN_BUF_KEEP);
  u.in_pos &= IN_BUF_KEEP - 1;  // in_pos - 8160: callers refill only past 8160
  uint32_t got = u.io.read_packed(u.in_buf + IN_BUF_KEEP, IN_BUF_SIZE - IN_BUF_KEEP);
  if (got > 0) {
    u.in_top = int32_t(got + IN_BUF_KEEP);
  } else {
    u.in_top = int32_t(u.in_pos);
    u.input_used_up = 1;
  }
}

// Fills `quick` for every 10-bit prefix whose code is at most QUICK_BITS long.
// For k <= QUICK_BITS, limits[k] is a multiple of 2^(16-k) (or 0xFFFF, which
// no even pattern reaches), so the prefix alone decides both the code length
// and the symbol position, exactly as the comparisons on the full 16 bits do.
// Limits never decrease, so the prefixes of the k-bit codes run from that of
// limits[k - 1] up to that of limits[k] (to the end when it is capped).
// A k-bit code covers 2^(QUICK_BITS - k) prefixes in a row, and the run of
// the k-bit codes starts on such a boundary (limits[k - 1] is a multiple of
// 2^(17 - k)), so each code's entry is written over its whole span. A
// prefix past the last coded symbol (an over-subscribed set) gets symbol 0's.
static void build_quick_table(DecodeTable& t) {
  uint32_t prefix = 0;
  for (uint32_t k = 1; k <= QUICK_BITS; k++) {
    uint32_t end = t.limits[k] == 0xFFFF ? 1u << QUICK_BITS : t.limits[k] >> (16 - QUICK_BITS);
    uint32_t span = 1u << (QUICK_BITS - k);
    for (uint32_t j = t.first_index[k]; prefix < end; prefix += span, j++) {
      uint16_t entry = uint16_t(t.symbols[j < t.symbol_count ? j : 0] << QUICK_LENGTH_BITS | k);
      for (uint32_t i = 0; i < span; i++) t.quick[prefix + i] = entry;
    }
  }
  memset(t.quick + prefix, 0, ((1u << QUICK_BITS) - prefix) * sizeof t.quick[0]);
}

void build_decode_table(const uint8_t* lengths, DecodeTable& t, uint32_t symbol_count) {
  uint32_t count[16] = {0};
  for (uint32_t i = 0; i < symbol_count; i++) count[lengths[i] & 15]++;
  count[0] = 0;

  uint32_t next[16];
  uint32_t n = 0;
  t.limits[0] = 0;
  t.first_index[0] = 0;
  for (uint32_t k = 1; k <= MAX_CODE_BITS; k++) {
    n = 2 * (n + count[k]);
    uint32_t m = n << (15 - k);
    t.limits[k] = m > 0xFFFF ? 0xFFFF : m;
    t.first_index[k] = t.first_index[k - 1] + count[k - 1];
    next[k] = t.first_index[k];
  }

  for (uint32_t i = 0; i < symbol_count; i++) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) t.symbols[next[len]++] = i;
  }
  t.symbol_count = symbol_count;
  build_quick_table(t);
}

uint32_t find_long_symbol(const DecodeTable& t, uint32_t f, uint32_t* length) {
  // Limits never decrease with k, so the first one above f gives the length;
  // a pattern that is no code of an incomplete table gets 15 bits.
  uint32_t k = QUICK_BITS + 1;
  while (k < MAX_CODE_BITS && f >= t.limits[k]) k++;
  *length = k;
  uint32_t j = ((f - t.limits[k - 1]) >> (16 - k)) + t.first_index[k];
  if (j >= t.symbol_count) j = 0;
  return t.symbols[j];
}

}  // namespace decoder
}  // namespace rar
