// The cipher's AVX-512 path (cpu_paths.h): 16 blocks to a register.
#include "rar/format/rar20_cipher_batch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstring>

#include "rar/format/rar20_cipher.h"

namespace rar {
inline namespace format {

#define VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// With AVX-512 VBMI one instruction (vpermi2b) looks up 64 bytes at once in
// a 128-byte table, so subst, held in four registers, takes two look-ups
// and a blend on each byte's top bit. Sixteen blocks share one set of
// registers: lane i of word[q] is word q of block i.
struct SubstRegisters {
  __m512i low0, low1, high0, high1;  // subst[0..63], [64..127], [128..191], [192..255]
};

struct BlockWords {
  __m512i word[4];  // a, b, c, d
};

constexpr uint32_t VECTOR_BLOCKS = 16;
constexpr uint32_t VECTOR_GROUPS = 2;  // groups of 16 blocks whose rounds interleave

VECTOR_TARGET static inline __m512i subst_bytes(const SubstRegisters& s, __m512i t) {
  __m512i low = _mm512_permutex2var_epi8(s.low0, t, s.low1);
  __m512i high = _mm512_permutex2var_epi8(s.high0, t, s.high1);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(t), low, high);
}

// Loads 16 blocks (four registers of four blocks; lane 4 * i + q of
// register r is word q of block 4 * r + i) and regroups them by word. An
// index of 16 + n in a two-register permute names lane n of the second.
VECTOR_TARGET static inline BlockWords load_blocks(const uint8_t* data) {
  __m512i r0 = _mm512_loadu_si512(data), r1 = _mm512_loadu_si512(data + 64);
  __m512i r2 = _mm512_loadu_si512(data + 128), r3 = _mm512_loadu_si512(data + 192);
  // Words 0 (or 2) of eight blocks in the low half, words 1 (or 3) in the high one.
  const __m512i pick01 =
      _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
  const __m512i pick23 =
      _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
  const __m512i lows = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  const __m512i highs =
      _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  __m512i first01 = _mm512_permutex2var_epi32(r0, pick01, r1);
  __m512i first23 = _mm512_permutex2var_epi32(r0, pick23, r1);
  __m512i second01 = _mm512_permutex2var_epi32(r2, pick01, r3);
  __m512i second23 = _mm512_permutex2var_epi32(r2, pick23, r3);
  BlockWords v;
  v.word[0] = _mm512_permutex2var_epi32(first01, lows, second01);
  v.word[1] = _mm512_permutex2var_epi32(first01, highs, second01);
  v.word[2] = _mm512_permutex2var_epi32(first23, lows, second23);
  v.word[3] = _mm512_permutex2var_epi32(first23, highs, second23);
  return v;
}

// The inverse of load_blocks: lane 4 * i + q of register r takes lane
// 4 * r + i of v.word[q].
VECTOR_TARGET static inline void store_blocks(uint8_t* data, const BlockWords& v) {
  const __m512i spread01 = _mm512_setr_epi32(0, 16, 0, 0, 1, 17, 0, 0, 2, 18, 0, 0, 3, 19, 0, 0);
  const __m512i spread23 = _mm512_setr_epi32(0, 0, 0, 16, 0, 0, 1, 17, 0, 0, 2, 18, 0, 0, 3, 19);
  const __mmask16 words01 = 0x3333;
  for (int r = 0; r < 4; r++) {
    __m512i step = _mm512_set1_epi32(4 * r);
    __m512i x01 = _mm512_permutex2var_epi32(v.word[0], _mm512_add_epi32(spread01, step), v.word[1]);
    __m512i x23 = _mm512_permutex2var_epi32(v.word[2], _mm512_add_epi32(spread23, step), v.word[3]);
    _mm512_storeu_si512(data + 64 * r, _mm512_mask_blend_epi32(words01, x23, x01));
  }
}

// The rotations are the masked form with every lane selected: GCC 12 warns
// that the plain form's undefined pass-through operand is uninitialised.
VECTOR_TARGET static inline void run_round_vector(BlockWords& v, __m512i k,
                                                  const SubstRegisters& s) {
  const __m512i c = v.word[2], d = v.word[3];
  __m512i t = _mm512_xor_si512(_mm512_add_epi32(c, _mm512_mask_rol_epi32(d, 0xFFFF, d, 11)), k);
  __m512i ta = _mm512_xor_si512(v.word[0], subst_bytes(s, t));
  t = _mm512_add_epi32(_mm512_xor_si512(d, _mm512_mask_rol_epi32(c, 0xFFFF, c, 17)), k);
  __m512i tb = _mm512_xor_si512(v.word[1], subst_bytes(s, t));
  v.word[0] = v.word[2];
  v.word[1] = v.word[3];
  v.word[2] = ta;
  v.word[3] = tb;
}

// Decrypts `groups` (1..VECTOR_GROUPS) groups of 16 blocks, the first
// starting at block `first` of the batch, their rounds interleaved.
VECTOR_TARGET static inline void decrypt_vector_groups(uint8_t* data, const Rar20BatchKeys keys,
                                                       uint32_t first, uint32_t groups,
                                                       const SubstRegisters& s) {
  BlockWords v[VECTOR_GROUPS];
  __m512i key[VECTOR_GROUPS][4];
  for (uint32_t g = 0; g < groups; g++) {
    v[g] = load_blocks(data + RAR20_BLOCK_SIZE * VECTOR_BLOCKS * g);
    for (int q = 0; q < 4; q++) {
      key[g][q] = _mm512_loadu_si512(&keys[q][first + VECTOR_BLOCKS * g]);
      v[g].word[q] = _mm512_xor_si512(v[g].word[q], key[g][q]);
    }
  }
  for (int round = RAR20_ROUNDS - 1; round >= 0; round--)
    for (uint32_t g = 0; g < groups; g++) run_round_vector(v[g], key[g][round & 3], s);
  for (uint32_t g = 0; g < groups; g++) {
    // Out in the order c, d, a, b.
    BlockWords out;
    for (int q = 0; q < 4; q++) out.word[q] = _mm512_xor_si512(v[g].word[(q + 2) & 3], key[g][q]);
    store_blocks(data + RAR20_BLOCK_SIZE * VECTOR_BLOCKS * g, out);
  }
}

// A last group of fewer than 16 blocks goes through a padded copy, so the
// vector path never reads or writes past the caller's bytes; the padding's
// keys are zero, only to keep their lanes defined.
VECTOR_TARGET void rar20_decrypt_batch_avx512(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                                              const uint8_t subst[256]) {
  SubstRegisters s = {_mm512_loadu_si512(subst), _mm512_loadu_si512(subst + 64),
                      _mm512_loadu_si512(subst + 128), _mm512_loadu_si512(subst + 192)};
  const uint32_t pair = VECTOR_BLOCKS * VECTOR_GROUPS;
  uint32_t b = 0;
  for (; b + pair <= blocks; b += pair)
    decrypt_vector_groups(data + RAR20_BLOCK_SIZE * b, keys, b, VECTOR_GROUPS, s);
  for (; b + VECTOR_BLOCKS <= blocks; b += VECTOR_BLOCKS)
    decrypt_vector_groups(data + RAR20_BLOCK_SIZE * b, keys, b, 1, s);
  if (b == blocks) return;
  uint32_t rest = blocks - b;
  uint8_t padded[RAR20_BLOCK_SIZE * VECTOR_BLOCKS] = {0};
  for (int q = 0; q < 4; q++)
    memset(&keys[q][blocks], 0, (b + VECTOR_BLOCKS - blocks) * sizeof keys[q][0]);
  memcpy(padded, data + RAR20_BLOCK_SIZE * b, RAR20_BLOCK_SIZE * rest);
  decrypt_vector_groups(padded, keys, b, 1, s);
  memcpy(data + RAR20_BLOCK_SIZE * b, padded, RAR20_BLOCK_SIZE * rest);
}

}  // namespace format
}  // namespace rar

#endif
