#include "musicdisk/rar/rar20_cipher.h"

#include <cstring>

#include "common/byte_order.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/rar_testing.h"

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

void rar20_update_keys(const uint8_t block[16]) {
  for (int j = 0; j < 16; j += 4) {
    cipher.key[0] ^= crc32_table[block[j]];
    cipher.key[1] ^= crc32_table[block[j + 1]];
    cipher.key[2] ^= crc32_table[block[j + 2]];
    cipher.key[3] ^= crc32_table[block[j + 3]];
  }
}

// a, b, c, d are the working words w[0..3].
static void run_round(uint32_t w[4], int round) {
  uint32_t k = cipher.key[round & 3];
  uint32_t ta = w[0] ^ rar20_subst_word((w[2] + rol(w[3], 11)) ^ k);
  uint32_t tb = w[1] ^ rar20_subst_word((w[3] ^ rol(w[2], 17)) + k);
  w[0] = w[2];
  w[1] = w[3];
  w[2] = ta;
  w[3] = tb;
}

static void load_block(const uint8_t block[16], uint32_t w[4]) {
  for (int q = 0; q < 4; q++) w[q] = load_le32(block + 4 * q) ^ cipher.key[q];
}

// The output is the working words in the order c, d, a, b.
static void store_block(uint8_t block[16], const uint32_t w[4]) {
  store_le32(block + 0, w[2] ^ cipher.key[0]);
  store_le32(block + 4, w[3] ^ cipher.key[1]);
  store_le32(block + 8, w[0] ^ cipher.key[2]);
  store_le32(block + 12, w[1] ^ cipher.key[3]);
}

void rar20_encrypt_block(uint8_t block[16]) {
  uint32_t w[4];
  load_block(block, w);
  for (int round = 0; round < RAR20_ROUNDS; round++) run_round(w, round);
  store_block(block, w);
  rar20_update_keys(block);
}

void rar20_decrypt_block(uint8_t block[16]) {
  uint8_t ciphertext[16];
  memcpy(ciphertext, block, 16);
  uint32_t w[4];
  load_block(block, w);
  for (int round = RAR20_ROUNDS - 1; round >= 0; round--) run_round(w, round);
  store_block(block, w);
  rar20_update_keys(ciphertext);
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

void rar20_set_key(const char* password) {
  // One byte beyond the longest password, so the last pair of an odd-length
  // one finds its terminating zero inside the buffer.
  uint8_t work[RAR20_MAX_PASSWORD + 1];
  memset(work, 0, sizeof work);
  size_t length = strnlen(password, RAR20_MAX_PASSWORD);
  memcpy(work, password, length);

  memcpy(cipher.key, RAR20_INITIAL_KEY, sizeof cipher.key);
  memcpy(cipher.subst, rar20_initial_subst, sizeof cipher.subst);
  for (uint32_t j = 0; j < 256; j++)
    for (uint32_t i = 0; i < length; i += 2) shuffle_pair(work, i, j);
  for (uint32_t i = 0; i < length; i += RAR20_BLOCK_SIZE) rar20_encrypt_block(work + i);
  memset(work, 0, sizeof work);
}

}  // namespace rar
