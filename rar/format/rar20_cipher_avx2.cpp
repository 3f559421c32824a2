// The cipher's AVX2 path (cpu_paths.h): 8 blocks to a register.
#include "rar/format/rar20_cipher_batch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstring>

#include "rar/format/rar20_cipher.h"

namespace rar {
inline namespace format {

#define AVX2_TARGET __attribute__((target("avx2")))
// The round's pieces must end up in one function, its values in registers;
// GCC left to itself calls the look-ups and passes them through memory.
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) static inline

// AVX2 looks bytes up only in 16-byte tables (vpshufb: the index's low four
// bits pick the byte, its top bit gives zero), so subst is cut into sixteen
// rows of 16 and a byte x looked up in all of them at once, as a sum of
// differences. With x_k = x - 16 k (wrapping), a look-up at x_k gives a byte
// only while x_k < 128, that is while the row of x, h = x / 16, is at most
// 7 above k. For x < 128 the look-ups at x_0 .. x_7 that give a byte are
// those with k <= h, so the rows row k XOR row k - 1 (row 0 alone for k = 0)
// add up to row h; for x >= 128 those at x_1 .. x_8 with k >= h - 7, so the
// rows row k + 7 XOR row k + 8 (row 15 alone for k = 8) add up to row h too.
// x's top bit picks one of the two sums. (One sum cannot do: some window of
// eight rows in a ring would have to add up to each row, and no rows make
// them.)
struct SubstRows {
  __m256i low[8];   // for x_0 .. x_7
  __m256i high[8];  // for x_1 .. x_8
};

AVX2_INLINE __m256i row_pair(const uint8_t subst[256], int row, int other) {
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subst + 16 * row));
  if (other >= 0 && other < 16)
    r = _mm_xor_si128(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(subst + 16 * other)));
  return _mm256_broadcastsi128_si256(r);
}

AVX2_TARGET static void make_rows(SubstRows& rows, const uint8_t subst[256]) {
  for (int k = 0; k < 8; k++) {
    rows.low[k] = row_pair(subst, k, k - 1);
    rows.high[k] = row_pair(subst, k + 8, k + 9);  // for x_(k + 1)
  }
}

// One offset k of the look-ups of x and y: each row is loaded once for both.
// The empty asm statements pin the sums in registers at this point: GCC
// otherwise regroups all sixteen XORs of a sum into a tree after every
// look-up has been made, which needs more registers than there are, and
// spills.
AVX2_INLINE void look_up(__m256i row, __m256i xk, __m256i yk, __m256i& sum_x, __m256i& sum_y) {
  sum_x = _mm256_xor_si256(sum_x, _mm256_shuffle_epi8(row, xk));
  sum_y = _mm256_xor_si256(sum_y, _mm256_shuffle_epi8(row, yk));
  asm("" : "+x"(sum_x), "+x"(sum_y));
}

// subst on every byte of x and of y, side by side: the rounds always need
// two, and each row is then loaded once for both. Written out in full, as
// GCC at -O2 neither unrolls the loop nor keeps the row sums in registers
// otherwise.
AVX2_INLINE void subst_bytes(const SubstRows& rows, __m256i x, __m256i y, __m256i& sx,
                             __m256i& sy) {
  const __m256i by16 = _mm256_set1_epi8(16);
  __m256i low_x = _mm256_shuffle_epi8(rows.low[0], x);
  __m256i low_y = _mm256_shuffle_epi8(rows.low[0], y);
  __m256i xk = _mm256_sub_epi8(x, by16), yk = _mm256_sub_epi8(y, by16);
  __m256i high_x = _mm256_shuffle_epi8(rows.high[0], xk);
  __m256i high_y = _mm256_shuffle_epi8(rows.high[0], yk);
  look_up(rows.low[1], xk, yk, low_x, low_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[2], xk, yk, low_x, low_y);
  look_up(rows.high[1], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[3], xk, yk, low_x, low_y);
  look_up(rows.high[2], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[4], xk, yk, low_x, low_y);
  look_up(rows.high[3], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[5], xk, yk, low_x, low_y);
  look_up(rows.high[4], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[6], xk, yk, low_x, low_y);
  look_up(rows.high[5], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.low[7], xk, yk, low_x, low_y);
  look_up(rows.high[6], xk, yk, high_x, high_y);
  xk = _mm256_sub_epi8(xk, by16), yk = _mm256_sub_epi8(yk, by16);
  look_up(rows.high[7], xk, yk, high_x, high_y);
  sx = _mm256_blendv_epi8(low_x, high_x, x);
  sy = _mm256_blendv_epi8(low_y, high_y, y);
}

template <int N>
AVX2_INLINE __m256i rol(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

constexpr uint32_t AVX2_BLOCKS = 8;

// Lane l of word[q] is word q of block LANE_BLOCK[l]: the order in which
// load_blocks's transposition within 128-bit halves leaves the blocks.
struct BlockWords {
  __m256i word[4];  // a, b, c, d
};

// Registers r0 .. r3 hold blocks 0 and 1, 2 and 3, 4 and 5, 6 and 7 (one in
// each half). Two rounds of interleaving within the halves gather word q of
// blocks 0, 2, 4, 6 in the low half of word[q] and of blocks 1, 3, 5, 7 in
// the high half. The same two rounds undo it.
AVX2_INLINE void transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t2);
  r1 = _mm256_unpackhi_epi64(t0, t2);
  r2 = _mm256_unpacklo_epi64(t1, t3);
  r3 = _mm256_unpackhi_epi64(t1, t3);
}

AVX2_INLINE BlockWords load_blocks(const uint8_t* data) {
  BlockWords v;
  for (int r = 0; r < 4; r++)
    v.word[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * r));
  transpose(v.word[0], v.word[1], v.word[2], v.word[3]);
  return v;
}

AVX2_INLINE void store_blocks(uint8_t* data, BlockWords v) {
  transpose(v.word[0], v.word[1], v.word[2], v.word[3]);
  for (int r = 0; r < 4; r++)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + 32 * r), v.word[r]);
}

AVX2_INLINE void run_round(BlockWords& v, __m256i k, const SubstRows& rows) {
  const __m256i c = v.word[2], d = v.word[3];
  __m256i sa, sb;
  subst_bytes(rows, _mm256_xor_si256(_mm256_add_epi32(c, rol<11>(d)), k),
              _mm256_add_epi32(_mm256_xor_si256(d, rol<17>(c)), k), sa, sb);
  v.word[2] = _mm256_xor_si256(v.word[0], sa);
  v.word[3] = _mm256_xor_si256(v.word[1], sb);
  v.word[0] = c;
  v.word[1] = d;
}

// Decrypts GROUPS groups of 8 blocks, the first starting at block `first`
// of the batch, their rounds interleaved: one group's round waits on its
// look-ups' chain of XORs, so a second one fills the gaps (1.4 times as fast
// with two), and a third no longer fits the registers.
template <int GROUPS>
AVX2_TARGET static void decrypt_groups(uint8_t* data, const Rar20BatchKeys keys, uint32_t first,
                                       const SubstRows& rows) {
  const __m256i lane_blocks = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  BlockWords v[GROUPS];
  __m256i key[GROUPS][4];
  for (int g = 0; g < GROUPS; g++) {
    v[g] = load_blocks(data + RAR20_BLOCK_SIZE * AVX2_BLOCKS * g);
    for (int q = 0; q < 4; q++) {
      const uint32_t* words = &keys[q][first + AVX2_BLOCKS * g];
      key[g][q] = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)), lane_blocks);
      v[g].word[q] = _mm256_xor_si256(v[g].word[q], key[g][q]);
    }
  }
  for (int round = RAR20_ROUNDS - 1; round >= 0; round -= 4)
    for (int q = 3; q >= 0; q--)
      for (int g = 0; g < GROUPS; g++) run_round(v[g], key[g][q], rows);
  for (int g = 0; g < GROUPS; g++) {
    // Out in the order c, d, a, b.
    BlockWords out;
    for (int q = 0; q < 4; q++) out.word[q] = _mm256_xor_si256(v[g].word[(q + 2) & 3], key[g][q]);
    store_blocks(data + RAR20_BLOCK_SIZE * AVX2_BLOCKS * g, out);
  }
}

// A last group of fewer than 8 blocks goes through a padded copy, so the
// path never reads or writes past the caller's bytes; the padding's keys are
// zero, only to keep their lanes defined.
AVX2_TARGET void rar20_decrypt_batch_avx2(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                                          const uint8_t subst[256]) {
  SubstRows rows;
  make_rows(rows, subst);
  uint32_t b = 0;
  for (; b + 2 * AVX2_BLOCKS <= blocks; b += 2 * AVX2_BLOCKS)
    decrypt_groups<2>(data + RAR20_BLOCK_SIZE * b, keys, b, rows);
  for (; b + AVX2_BLOCKS <= blocks; b += AVX2_BLOCKS)
    decrypt_groups<1>(data + RAR20_BLOCK_SIZE * b, keys, b, rows);
  if (b == blocks) return;
  uint32_t rest = blocks - b;
  uint8_t padded[RAR20_BLOCK_SIZE * AVX2_BLOCKS] = {0};
  for (int q = 0; q < 4; q++)
    memset(&keys[q][blocks], 0, (b + AVX2_BLOCKS - blocks) * sizeof keys[q][0]);
  memcpy(padded, data + RAR20_BLOCK_SIZE * b, RAR20_BLOCK_SIZE * rest);
  decrypt_groups<1>(padded, keys, b, rows);
  memcpy(data + RAR20_BLOCK_SIZE * b, padded, RAR20_BLOCK_SIZE * rest);
}

}  // namespace format
}  // namespace rar

#endif
