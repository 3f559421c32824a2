// CRC-32 check values and the RAR 2.0 cipher's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/rar20_cipher.h"
#include "musicdisk/rar/rar_testing.h"
#include "support/reader_support.h"

namespace {

using namespace rar;
using reader_test::Bytes;

uint32_t crc_of(const uint8_t* bytes, uint32_t count) {
  crc32_build_table();
  return ~crc32_update(0xFFFFFFFF, bytes, count);
}

TEST(Crc32, TableAndCheckValues) {
  crc32_build_table();
  EXPECT_EQ(crc32_table[0], 0u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
  EXPECT_EQ(crc32_update(0xFFFFFFFF, nullptr, 0), 0xFFFFFFFFu);
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc_of(digits, 9), 0xCBF43926u);
  // The header check takes the low 16 bits of the complement.
  EXPECT_EQ(~crc32_update(0xFFFFFFFF, digits, 9) & 0xFFFF, 0x3926u);
}

TEST(Crc32, ContinuingEqualsOneRun) {
  Bytes data = reader_test::pattern_bytes(1000);
  crc32_build_table();
  uint32_t split = crc32_update(crc32_update(0xFFFFFFFF, data.data(), 333), data.data() + 333, 667);
  EXPECT_EQ(split, crc32_update(0xFFFFFFFF, data.data(), 1000));
}

// The update reads eight bytes at a time; every length and alignment must
// give what the plain one-byte-per-step definition gives.
TEST(Crc32, EightByteStepsMatchTheBytewiseDefinition) {
  Bytes data = reader_test::pattern_bytes(64);
  crc32_build_table();
  for (uint32_t start = 0; start < 8; start++)
    for (uint32_t count = 0; start + count <= data.size(); count++) {
      uint32_t expected = 0x12345678;
      for (uint32_t i = 0; i < count; i++)
        expected = crc32_table[(expected ^ data[start + i]) & 0xFF] ^ (expected >> 8);
      ASSERT_EQ(crc32_update(0x12345678, data.data() + start, count), expected)
          << "start " << start << " count " << count;
    }
}

TEST(Rar20Cipher, InitialSubstitutionTableIsTheFormatConstant) {
  EXPECT_EQ(crc_of(rar20_initial_subst, 256), 0x9A7E6312u);
  Bytes sorted(rar20_initial_subst, rar20_initial_subst + 256);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; i++) ASSERT_EQ(sorted[i], i);
}

bool is_permutation(const uint8_t subst[256]) {
  bool seen[256] = {};
  for (int i = 0; i < 256; i++) seen[subst[i]] = true;
  return std::all_of(seen, seen + 256, [](bool b) { return b; });
}

void set_key(const std::string& password) {
  crc32_build_table();
  rar20_set_key(password.c_str());
}

TEST(Rar20Cipher, EmptyPasswordLeavesTheInitialState) {
  set_key("");
  const Rar20CipherState& s = rar20_current_state();
  const uint32_t initial[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
  EXPECT_EQ(0, memcmp(s.key, initial, sizeof initial));
  EXPECT_EQ(0, memcmp(s.subst, rar20_initial_subst, 256));
}

// Lengths around the pair, block and buffer boundaries (255 fills the work
// buffer, and its last pair takes the terminator from the buffer's end).
TEST(Rar20Cipher, SetUpKeepsAPermutationAndDependsOnEveryByte) {
  for (size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 253, 254, 255}) {
    std::string password(length, 'k');
    set_key(password);
    Rar20CipherState first = rar20_current_state();
    EXPECT_TRUE(is_permutation(first.subst)) << length;
    password.back() = 'j';
    set_key(password);
    EXPECT_NE(0, memcmp(&first, &rar20_current_state(), sizeof first)) << length;
  }
}

// The set-up is kept for the next one with the same password: what it
// gives back is the state before any block moved the key words, also after
// another password took its place.
TEST(Rar20Cipher, SetUpAgainGivesTheFirstStateBack) {
  set_key("Zarvik");
  Rar20CipherState first = rar20_current_state();
  uint8_t block[16] = {1, 2, 3};
  rar20_decrypt_block(block);
  for (const char* next : {"Zarvik", "Zarvi", "Zarvikk", "zarvik", "Zarvik"}) {
    set_key(next);
    rar20_encrypt_block(block);
    set_key("Zarvik");
    EXPECT_EQ(0, memcmp(&first, &rar20_current_state(), sizeof first)) << next;
  }
}

TEST(Rar20Cipher, PasswordBeyond255BytesIsCut) {
  std::string longest(255, 'p');
  set_key(longest);
  Rar20CipherState cut = rar20_current_state();
  set_key(longest + "extra");
  EXPECT_EQ(0, memcmp(&cut, &rar20_current_state(), sizeof cut));
}

TEST(Rar20Cipher, DecryptUndoesEncryptAndKeysStayInStep) {
  Bytes plain = reader_test::pattern_bytes(16 * 8);
  Bytes data = plain;
  set_key("Zarvik");
  for (size_t i = 0; i < data.size(); i += 16) rar20_encrypt_block(&data[i]);
  Rar20CipherState after_encrypt = rar20_current_state();
  EXPECT_NE(data, plain);
  // Equal plaintext blocks encrypt differently: the key chains.
  Bytes twice(32, 0x41);
  set_key("Zarvik");
  rar20_encrypt_block(&twice[0]);
  rar20_encrypt_block(&twice[16]);
  EXPECT_NE(0, memcmp(&twice[0], &twice[16], 16));

  set_key("Zarvik");
  for (size_t i = 0; i < data.size(); i += 16) rar20_decrypt_block(&data[i]);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(0, memcmp(after_encrypt.key, rar20_current_state().key, sizeof after_encrypt.key));
}

// The batched paths chain the keys ahead and decrypt blocks side by side;
// on random keys and lengths (across the 64-block batches, the 16- and
// 32-block vector groups and a partial last block) each must give the bytes
// and final key words of one block after another.
TEST(Rar20Cipher, BatchedPathsMatchBlockByBlock) {
  std::mt19937 random(20);
  typedef void Path(uint8_t*, size_t);
  struct {
    const char* name;
    Path* decrypt;
  } paths[] = {{"plain", rar20_decrypt_blocks_plain},
               {"vector", rar20_decrypt_blocks_vector},
               {"dispatched", rar20_decrypt_blocks}};
  if (!rar20_vector_path_available()) std::cout << "no AVX-512 VBMI here: vector path not run\n";
  for (size_t length : {0, 15, 16, 17, 48, 256, 511, 512, 528, 1024, 1040, 4096 + 400, 8160}) {
    std::string password(1 + random() % 40, ' ');
    for (char& c : password) c = char(1 + random() % 255);
    Bytes data(length);
    for (uint8_t& byte : data) byte = uint8_t(random());

    Bytes expected = data;
    set_key(password);
    for (size_t i = 0; i + 16 <= length; i += 16) rar20_decrypt_block(&expected[i]);
    Rar20CipherState after = rar20_current_state();

    for (const auto& path : paths) {
      if (path.decrypt == rar20_decrypt_blocks_vector && !rar20_vector_path_available()) continue;
      Bytes got = data;
      set_key(password);
      path.decrypt(got.data(), got.size());
      EXPECT_EQ(got, expected) << path.name << ", " << length << " bytes";
      EXPECT_EQ(0, memcmp(after.key, rar20_current_state().key, sizeof after.key))
          << path.name << ", " << length << " bytes";
    }
  }
}

TEST(Rar20Cipher, WrongPasswordGivesOtherBytes) {
  Bytes data = reader_test::pattern_bytes(64);
  Bytes plain = data;
  set_key("right");
  for (size_t i = 0; i < data.size(); i += 16) rar20_encrypt_block(&data[i]);
  set_key("wrong");
  for (size_t i = 0; i < data.size(); i += 16) rar20_decrypt_block(&data[i]);
  EXPECT_NE(data, plain);
}

// key[q] keeps its value exactly when bytes q, q+4, q+8 and q+12 XOR to zero.
TEST(Rar20Cipher, KeyUpdateFollowsTheXorOfEachLane) {
  struct Case {
    uint8_t block[16];
    bool unchanged[4];
  } cases[] = {
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {true, true, true, true}},
      {{0}, {true, true, true, true}},
      {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, {true, true, true, true}},  // 1^2^3 = 0
      {{1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, {false, true, true, true}},
      {{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {true, true, true, false}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {true, true, true, false}},
      {{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    set_key("lanes");
    Rar20CipherState before = rar20_current_state();
    rar20_update_keys(c.block);
    for (int q = 0; q < 4; q++)
      EXPECT_EQ(c.unchanged[q], before.key[q] == rar20_current_state().key[q]) << "lane " << q;
  }
}

TEST(Rar20Cipher, SubstWordKeepsEachBytePosition) {
  set_key("");
  uint32_t word = rar20_subst_word(0x0302FF00);
  EXPECT_EQ(word & 0xFF, rar20_initial_subst[0x00]);
  EXPECT_EQ((word >> 8) & 0xFF, rar20_initial_subst[0xFF]);
  EXPECT_EQ((word >> 16) & 0xFF, rar20_initial_subst[0x02]);
  EXPECT_EQ(word >> 24, rar20_initial_subst[0x03]);
}

}  // namespace
