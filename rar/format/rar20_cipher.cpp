#include "rar/format/rar20_cipher.h"

#include <cstring>

#include "common/byte_order.h"
#include "rar/format/cpu_paths.h"
#include "rar/format/crc32.h"
#include "rar/format/rar20_cipher_batch.h"
#include "rar/format/format_testing.h"

namespace rar {
inline namespace format {

static Rar20CipherState cipher;

static const uint32_t RAR20_INITIAL_KEY[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};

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

// Records the starting keys of `blocks` blocks, and leaves `key` as the
// last of them leaves it.
static void chain_keys(uint32_t key[4], const uint8_t* data, uint32_t blocks, Rar20BatchKeys keys) {
  for (uint32_t b = 0; b < blocks; b++) {
    for (int q = 0; q < 4; q++) keys[q][b] = key[q];
    mix_ciphertext(key, data + RAR20_BLOCK_SIZE * b);
  }
}

// Blocks decrypted side by side in the plain path: independent chains of
// look-ups keep the load ports busy where one leaves them waiting (eight
// run 1.15 times as fast as four here, though their words no longer all
// fit the registers).
constexpr uint32_t PLAIN_LANES = 8;

// subst with each entry already in its byte's place (entry b of words[q] is
// subst[b] << 8 q), so that a word's substitution is four look-ups and three
// ORs, without shifting the looked-up bytes into place.
typedef uint32_t SubstWords[4][256];

static void make_subst_words(SubstWords words, const uint8_t subst[256]) {
  for (uint32_t b = 0; b < 256; b++)
    for (int q = 0; q < 4; q++) words[q][b] = uint32_t(subst[b]) << (8 * q);
}

static inline uint32_t subst_word_from(const SubstWords words, uint32_t t) {
  return words[0][t & 0xFF] | words[1][(t >> 8) & 0xFF] | words[2][(t >> 16) & 0xFF] |
         words[3][t >> 24];
}

static inline void run_round_with(const SubstWords words, uint32_t w[4], uint32_t k) {
  uint32_t ta = w[0] ^ subst_word_from(words, (w[2] + rol(w[3], 11)) ^ k);
  uint32_t tb = w[1] ^ subst_word_from(words, (w[3] ^ rol(w[2], 17)) + k);
  w[0] = w[2];
  w[1] = w[3];
  w[2] = ta;
  w[3] = tb;
}

static void decrypt_plain_group(uint8_t* data, const Rar20BatchKeys keys, uint32_t first,
                                uint32_t lanes, const SubstWords words) {
  uint32_t w[PLAIN_LANES][4], key[PLAIN_LANES][4];
  for (uint32_t l = 0; l < lanes; l++) {
    for (int q = 0; q < 4; q++) key[l][q] = keys[q][first + l];
    load_block(data + RAR20_BLOCK_SIZE * l, w[l], key[l]);
  }
  for (int round = RAR20_ROUNDS - 1; round >= 0; round--)
    for (uint32_t l = 0; l < lanes; l++) run_round_with(words, w[l], key[l][round & 3]);
  for (uint32_t l = 0; l < lanes; l++) store_block(data + RAR20_BLOCK_SIZE * l, w[l], key[l]);
}

// Made from subst by each set-up, so that the plain path only reads it.
static SubstWords plain_words;

// Looks up plain_words.
static void decrypt_batch_plain(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                                const uint8_t*) {
  for (uint32_t b = 0; b < blocks; b += PLAIN_LANES) {
    uint32_t lanes = blocks - b < PLAIN_LANES ? blocks - b : PLAIN_LANES;
    decrypt_plain_group(data + RAR20_BLOCK_SIZE * b, keys, b, lanes, plain_words);
  }
}

typedef void DecryptBatch(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                          const uint8_t subst[256]);

static void decrypt_in_batches(DecryptBatch* decrypt_batch, uint32_t key[4], uint8_t* data,
                               size_t count) {
  Rar20BatchKeys keys;
  for (size_t blocks = count / RAR20_BLOCK_SIZE; blocks > 0;) {
    uint32_t batch = blocks < RAR20_BATCH_BLOCKS ? uint32_t(blocks) : RAR20_BATCH_BLOCKS;
    chain_keys(key, data, batch, keys);
    decrypt_batch(data, keys, batch, cipher.subst);
    data += RAR20_BLOCK_SIZE * batch;
    blocks -= batch;
  }
}

// The batch step of a path. Where the vector paths are not built (not
// x86-64, or a compiler without their target attributes) they run plain.
static DecryptBatch* batch_step(CpuPath path) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (path == CpuPath::AVX512) return rar20_decrypt_batch_avx512;
  if (path == CpuPath::AVX2) return rar20_decrypt_batch_avx2;
#endif
  (void)path;
  return decrypt_batch_plain;
}

void rar20_decrypt_blocks_plain(uint8_t* data, size_t count) {
  decrypt_in_batches(batch_step(CpuPath::PLAIN), cipher.key, data, count);
}
void rar20_decrypt_blocks_avx2(uint8_t* data, size_t count) {
  decrypt_in_batches(batch_step(CpuPath::AVX2), cipher.key, data, count);
}
void rar20_decrypt_blocks_avx512(uint8_t* data, size_t count) {
  decrypt_in_batches(batch_step(CpuPath::AVX512), cipher.key, data, count);
}
void rar20_decrypt_blocks(uint8_t* data, size_t count) {
  decrypt_in_batches(batch_step(cpu_best_path()), cipher.key, data, count);
}

void rar20_key_words(uint32_t key[4]) { memcpy(key, cipher.key, sizeof cipher.key); }

void rar20_pass_blocks(const uint8_t* data, size_t count) {
  for (size_t b = 0; b < count / RAR20_BLOCK_SIZE; b++)
    mix_ciphertext(cipher.key, data + RAR20_BLOCK_SIZE * b);
}

void rar20_decrypt_blocks_from(const uint32_t key[4], uint8_t* data, size_t count) {
  uint32_t own[4];
  memcpy(own, key, sizeof own);
  decrypt_in_batches(batch_step(cpu_best_path()), own, data, count);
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
    make_subst_words(plain_words, cipher.subst);
    memset(work, 0, sizeof work);
    return;
  }

  memcpy(cipher.key, RAR20_INITIAL_KEY, sizeof cipher.key);
  memcpy(cipher.subst, rar20_initial_subst, sizeof cipher.subst);
  for (uint32_t j = 0; j < 256; j++)
    for (uint32_t i = 0; i < length; i += 2) shuffle_pair(work, i, j);
  for (uint32_t i = 0; i < length; i += RAR20_BLOCK_SIZE) rar20_encrypt_block(work + i);
  memset(work, 0, sizeof work);
  make_subst_words(plain_words, cipher.subst);
  last_set_up.valid = true;
  last_set_up.fingerprint = fingerprint;
  last_set_up.state = cipher;
}

}  // namespace format
}  // namespace rar
