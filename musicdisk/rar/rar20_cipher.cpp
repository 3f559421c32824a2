#include "musicdisk/rar/rar20_cipher.h"

#include <cstring>

#include "common/byte_order.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/rar_testing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace rar {

static Rar20CipherState cipher;

static const uint32_t RAR20_INITIAL_KEY[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
constexpr int RAR20_ROUNDS = 32;

const uint8_t rar20_initial_subst[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177,
    233, 14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,
    246, 13,  216, 40,  62,  29,  217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,
    91,  163, 178, 202, 67,  44,  235, 107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 157, 144,
    32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,  121, 228, 61,  130, 213, 194, 174,
    251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245, 63,  11,  164, 200,
    31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210, 8,
    226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238,
    39,  134, 59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201,
    133, 74,  64,  20,  129, 224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180,
    58,  10,  118, 26,  102, 12,  50,  132, 22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161,
    56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241, 181, 190, 77,  225, 0,   46,  169, 186,
    68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184, 160, 96,  109, 37,  30,
    106, 140, 104, 150, 5,   204, 117, 112, 84,
};

const Rar20CipherState& rar20_current_state() { return cipher; }

static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

using byte_order::load_le32;
using byte_order::store_le32;

uint32_t rar20_subst_word(uint32_t t) {
  return uint32_t(cipher.subst[t & 0xFF]) | uint32_t(cipher.subst[(t >> 8) & 0xFF]) << 8 |
         uint32_t(cipher.subst[(t >> 16) & 0xFF]) << 16 | uint32_t(cipher.subst[t >> 24]) << 24;
}

// key[q] ^= the table entries of bytes q, q + 4, q + 8 and q + 12. The
// CRC table is linear (the entry of u XOR v is the XOR of the entries of u
// and v), so those four look-ups are one look-up of the four bytes' XOR:
// byte q of the XOR of the block's four words.
static void mix_ciphertext(uint32_t key[4], const uint8_t block[16]) {
  uint32_t x =
      load_le32(block) ^ load_le32(block + 4) ^ load_le32(block + 8) ^ load_le32(block + 12);
  key[0] ^= crc32_table[x & 0xFF];
  key[1] ^= crc32_table[(x >> 8) & 0xFF];
  key[2] ^= crc32_table[(x >> 16) & 0xFF];
  key[3] ^= crc32_table[x >> 24];
}

void rar20_update_keys(const uint8_t block[16]) { mix_ciphertext(cipher.key, block); }

// a, b, c, d are the working words w[0..3]; k is the round's key word.
static void run_round(uint32_t w[4], uint32_t k) {
  uint32_t ta = w[0] ^ rar20_subst_word((w[2] + rol(w[3], 11)) ^ k);
  uint32_t tb = w[1] ^ rar20_subst_word((w[3] ^ rol(w[2], 17)) + k);
  w[0] = w[2];
  w[1] = w[3];
  w[2] = ta;
  w[3] = tb;
}

static void load_block(const uint8_t block[16], uint32_t w[4], const uint32_t key[4]) {
  for (int q = 0; q < 4; q++) w[q] = load_le32(block + 4 * q) ^ key[q];
}

// The output is the working words in the order c, d, a, b.
static void store_block(uint8_t block[16], const uint32_t w[4], const uint32_t key[4]) {
  store_le32(block + 0, w[2] ^ key[0]);
  store_le32(block + 4, w[3] ^ key[1]);
  store_le32(block + 8, w[0] ^ key[2]);
  store_le32(block + 12, w[1] ^ key[3]);
}

void rar20_encrypt_block(uint8_t block[16]) {
  uint32_t w[4];
  load_block(block, w, cipher.key);
  for (int round = 0; round < RAR20_ROUNDS; round++) run_round(w, cipher.key[round & 3]);
  store_block(block, w, cipher.key);
  rar20_update_keys(block);
}

void rar20_decrypt_block(uint8_t block[16]) {
  uint8_t ciphertext[16];
  memcpy(ciphertext, block, 16);
  uint32_t w[4];
  load_block(block, w, cipher.key);
  for (int round = RAR20_ROUNDS - 1; round >= 0; round--) run_round(w, cipher.key[round & 3]);
  store_block(block, w, cipher.key);
  rar20_update_keys(ciphertext);
}

// --- Many blocks at once ------------------------------------------------------
//
// A block's rounds depend on the key words it starts with, and those depend
// only on the ciphertext before it. So a run of blocks takes two passes: the
// key chain alone first (four table look-ups a block), recording the words
// each block starts with; then the rounds of every block, which no longer
// depend on one another and run side by side. The bytes and the final key
// words are those of rar20_decrypt_block on each block in turn.

constexpr uint32_t BATCH_BLOCKS = 64;  // blocks whose keys are chained ahead

// keys[q][b] is key[q] as block b of a batch begins: word by word, so that
// the vector path loads the words of 16 blocks at once.
typedef uint32_t BatchKeys[4][BATCH_BLOCKS];

// Records the starting keys of `blocks` blocks, and leaves cipher.key as
// the last of them leaves it.
static void chain_keys(const uint8_t* data, uint32_t blocks, BatchKeys keys) {
  uint32_t key[4];
  memcpy(key, cipher.key, sizeof key);
  for (uint32_t b = 0; b < blocks; b++) {
    for (int q = 0; q < 4; q++) keys[q][b] = key[q];
    mix_ciphertext(key, data + RAR20_BLOCK_SIZE * b);
  }
  memcpy(cipher.key, key, sizeof key);
}

// Blocks decrypted side by side in the plain path: four independent chains
// of look-ups keep the load ports busy where one leaves them waiting.
constexpr uint32_t PLAIN_LANES = 4;

static void decrypt_plain_group(uint8_t* data, const BatchKeys keys, uint32_t first,
                                uint32_t lanes) {
  uint32_t w[PLAIN_LANES][4], key[PLAIN_LANES][4];
  for (uint32_t l = 0; l < lanes; l++) {
    for (int q = 0; q < 4; q++) key[l][q] = keys[q][first + l];
    load_block(data + RAR20_BLOCK_SIZE * l, w[l], key[l]);
  }
  for (int round = RAR20_ROUNDS - 1; round >= 0; round--)
    for (uint32_t l = 0; l < lanes; l++) run_round(w[l], key[l][round & 3]);
  for (uint32_t l = 0; l < lanes; l++) store_block(data + RAR20_BLOCK_SIZE * l, w[l], key[l]);
}

static void decrypt_batch_plain(uint8_t* data, BatchKeys keys, uint32_t blocks) {
  for (uint32_t b = 0; b < blocks; b += PLAIN_LANES) {
    uint32_t lanes = blocks - b < PLAIN_LANES ? blocks - b : PLAIN_LANES;
    decrypt_plain_group(data + RAR20_BLOCK_SIZE * b, keys, b, lanes);
  }
}

typedef void DecryptBatch(uint8_t* data, BatchKeys keys, uint32_t blocks);

static void decrypt_in_batches(DecryptBatch* decrypt_batch, uint8_t* data, size_t count) {
  BatchKeys keys;
  for (size_t blocks = count / RAR20_BLOCK_SIZE; blocks > 0;) {
    uint32_t batch = blocks < BATCH_BLOCKS ? uint32_t(blocks) : BATCH_BLOCKS;
    chain_keys(data, batch, keys);
    decrypt_batch(data, keys, batch);
    data += RAR20_BLOCK_SIZE * batch;
    blocks -= batch;
  }
}

void rar20_decrypt_blocks_plain(uint8_t* data, size_t count) {
  decrypt_in_batches(decrypt_batch_plain, data, count);
}

#if defined(__x86_64__) && defined(__GNUC__)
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
VECTOR_TARGET static inline void decrypt_vector_groups(uint8_t* data, const BatchKeys keys,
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
VECTOR_TARGET static void decrypt_batch_vector(uint8_t* data, BatchKeys keys, uint32_t blocks) {
  SubstRegisters s = {_mm512_loadu_si512(cipher.subst), _mm512_loadu_si512(cipher.subst + 64),
                      _mm512_loadu_si512(cipher.subst + 128),
                      _mm512_loadu_si512(cipher.subst + 192)};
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

int rar20_vector_path_available() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

void rar20_decrypt_blocks_vector(uint8_t* data, size_t count) {
  decrypt_in_batches(decrypt_batch_vector, data, count);
}
#else
int rar20_vector_path_available() { return 0; }

void rar20_decrypt_blocks_vector(uint8_t* data, size_t count) {
  rar20_decrypt_blocks_plain(data, count);
}
#endif

void rar20_decrypt_blocks(uint8_t* data, size_t count) {
  if (rar20_vector_path_available())
    rar20_decrypt_blocks_vector(data, count);
  else
    rar20_decrypt_blocks_plain(data, count);
}

// Swaps subst entries for one pair of password bytes at position i of round j.
static void shuffle_pair(const uint8_t* work, uint32_t i, uint32_t j) {
  uint8_t x = uint8_t(crc32_table[(work[i] - j) & 0xFF]);
  uint8_t y = uint8_t(crc32_table[(work[i + 1] + j) & 0xFF]);
  for (uint32_t s = 1; x != y; x++, s++) {
    uint8_t* a = &cipher.subst[x];
    uint8_t* b = &cipher.subst[(x + i + s) & 0xFF];
    uint8_t t = *a;
    *a = *b;
    *b = t;
  }
}

// --- Key set-up ---------------------------------------------------------------
//
// The set-up swaps table entries some 100,000 times for a password of a few
// bytes, and a disk asks for several members with one password, each keyed
// anew. So the last set-up's result is kept, with a fingerprint of its
// password to recognise it by. Neither holds more than what the cipher state
// itself holds after any extraction (the table as the password left it, and
// key words from which the ciphertext's changes can be taken back out); the
// password is not kept. Two passwords with one fingerprint would share a key
// (128 bits of two unrelated hashes make that a matter of deliberate
// construction): the wrong bytes then fail the member's CRC, as with a wrong
// password.

struct KeyFingerprint {
  uint64_t fnv;    // FNV-1a over the length and the bytes
  uint64_t mixed;  // a multiply-xorshift hash with another multiplier and start
};

static struct {
  bool valid;
  KeyFingerprint fingerprint;
  Rar20CipherState state;
} last_set_up;

static KeyFingerprint fingerprint_of(const uint8_t* password, size_t length) {
  KeyFingerprint f = {0xCBF29CE484222325u ^ length, 0x9E3779B97F4A7C15u + length};
  for (size_t i = 0; i < length; i++) {
    f.fnv = (f.fnv ^ password[i]) * 0x100000001B3u;
    f.mixed = (f.mixed ^ password[i]) * 0xD6E8FEB86659FD93u;
    f.mixed ^= f.mixed >> 32;
  }
  return f;
}

void rar20_set_key(const char* password) {
  // One byte beyond the longest password, so the last pair of an odd-length
  // one finds its terminating zero inside the buffer.
  uint8_t work[RAR20_MAX_PASSWORD + 1];
  memset(work, 0, sizeof work);
  size_t length = strnlen(password, RAR20_MAX_PASSWORD);
  memcpy(work, password, length);
  KeyFingerprint fingerprint = fingerprint_of(work, length);
  if (last_set_up.valid && last_set_up.fingerprint.fnv == fingerprint.fnv &&
      last_set_up.fingerprint.mixed == fingerprint.mixed) {
    cipher = last_set_up.state;
    memset(work, 0, sizeof work);
    return;
  }

  memcpy(cipher.key, RAR20_INITIAL_KEY, sizeof cipher.key);
  memcpy(cipher.subst, rar20_initial_subst, sizeof cipher.subst);
  for (uint32_t j = 0; j < 256; j++)
    for (uint32_t i = 0; i < length; i += 2) shuffle_pair(work, i, j);
  for (uint32_t i = 0; i < length; i += RAR20_BLOCK_SIZE) rar20_encrypt_block(work + i);
  memset(work, 0, sizeof work);
  last_set_up.valid = true;
  last_set_up.fingerprint = fingerprint;
  last_set_up.state = cipher;
}

}  // namespace rar
