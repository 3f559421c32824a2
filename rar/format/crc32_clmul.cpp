#include "rar/format/crc32_clmul.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace rar {
inline namespace format {

static inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The low half of x times the low half of k, plus the high halves' product.
__attribute__((target("pclmul"))) static inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Where the processor multiplies without carries (PCLMULQDQ), whole 16-byte
// blocks are folded instead: 128 bits of remainder times x^k mod P equal the
// remainder k bits further on, so four running remainders step 64 bytes at
// a time, are folded into one, which steps 16 bytes at a time, and a Barrett
// reduction turns the last 64 bits into the 32-bit CRC. The constants are
// bit-reflected, as this CRC is: fold_4 holds x^(4*128+32) and x^(4*128-32)
// mod P, fold_1 the same for one block, fold_64 x^64 mod P, and barrett P
// and floor(x^64 / P). Takes at least 64 bytes, a multiple of 16; about ten
// times as fast as the sliced steps.
__attribute__((target("pclmul"))) uint32_t crc32_update_folded(uint32_t crc, const uint8_t* bytes,
                                                               uint32_t count) {
  const __m128i fold_4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold_1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i fold_64 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(int32_t(crc)));
  __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  for (; count >= 64; bytes += 64, count -= 64) {
    x0 = _mm_xor_si128(fold(x0, fold_4), load(bytes));
    x1 = _mm_xor_si128(fold(x1, fold_4), load(bytes + 16));
    x2 = _mm_xor_si128(fold(x2, fold_4), load(bytes + 32));
    x3 = _mm_xor_si128(fold(x3, fold_4), load(bytes + 48));
  }
  __m128i x = _mm_xor_si128(fold(x0, fold_1), x1);
  x = _mm_xor_si128(fold(x, fold_1), x2);
  x = _mm_xor_si128(fold(x, fold_1), x3);
  for (; count >= 16; bytes += 16, count -= 16) x = _mm_xor_si128(fold(x, fold_1), load(bytes));

  // 128 bits to 64, then to 32 followed by 32 zero bits, then Barrett.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(fold_1, x, 0x01));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low_32), fold_64, 0x00));
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low_32), barrett, 0x10), low_32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, barrett, 0x00));
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

}  // namespace format
}  // namespace rar

#endif
