// CRC-32 check values and the RAR 2.0 cipher's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "rar/format/cpu_paths.h"
#include "rar/format/crc32.h"
#include "rar/format/rar20_cipher.h"
#include "rar/format/format_testing.h"
#include "tests/rar/support/reader_support.h"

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
// on random keys and lengths (across the 64-block batches, the 8-, 16- and
// 32-block vector groups and a partial last block) each must give the bytes
// and final key words of one block after another. Each processor-specific
// path runs where the processor has it, whatever the cap; the dispatcher
// runs under every cap.
typedef void DecryptPath(uint8_t*, size_t);

struct CipherPath {
  const char* name;
  DecryptPath* decrypt;
  CpuPath needs;  // what the processor must run
  CpuPath cap;    // set while the path runs
};

void PrintTo(const CipherPath& path, std::ostream* out) { *out << path.name; }

class Rar20CipherPaths : public testing::TestWithParam<CipherPath> {
 protected:
  void TearDown() override { cpu_set_cap(CpuPath::AVX512); }
};

TEST_P(Rar20CipherPaths, MatchBlockByBlockOnRandomKeysAndLengths) {
  const CipherPath& path = GetParam();
  if (!cpu_has_path(path.needs))
    GTEST_SKIP() << "the processor has no " << cpu_path_name(path.needs) << " path";
  cpu_set_cap(path.cap);
  std::mt19937 random(20);
  std::vector<size_t> lengths = {0,    15,   16,   17,   48,         112,  127,  128,
                                 129,  144,  256,  511,  512,        528,  1008, 1024,
                                 1040, 1136, 1152, 1168, 4096 + 400, 8160, 8192, 65536 + 48};
  for (int extra = 0; extra < 24; extra++) lengths.push_back(random() % 20000);
  for (size_t length : lengths) {
    std::string password(1 + random() % 40, ' ');
    for (char& c : password) c = char(1 + random() % 255);
    Bytes data(length);
    for (uint8_t& byte : data) byte = uint8_t(random());

    Bytes expected = data;
    set_key(password);
    for (size_t i = 0; i + 16 <= length; i += 16) rar20_decrypt_block(&expected[i]);
    Rar20CipherState after = rar20_current_state();

    Bytes got = data;
    set_key(password);
    path.decrypt(got.data(), got.size());
    ASSERT_EQ(got, expected) << length << " bytes";
    ASSERT_EQ(0, memcmp(after.key, rar20_current_state().key, sizeof after.key))
        << length << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Rar20CipherPaths,
    testing::Values(
        CipherPath{"plain", rar20_decrypt_blocks_plain, CpuPath::PLAIN, CpuPath::AVX512},
        CipherPath{"avx2", rar20_decrypt_blocks_avx2, CpuPath::AVX2, CpuPath::AVX512},
        CipherPath{"avx512", rar20_decrypt_blocks_avx512, CpuPath::AVX512, CpuPath::AVX512},
        CipherPath{"dispatched_capped_plain", rar20_decrypt_blocks, CpuPath::PLAIN, CpuPath::PLAIN},
        CipherPath{"dispatched_capped_avx2", rar20_decrypt_blocks, CpuPath::PLAIN, CpuPath::AVX2},
        CipherPath{"dispatched", rar20_decrypt_blocks, CpuPath::PLAIN, CpuPath::AVX512}),
    [](const testing::TestParamInfo<CipherPath>& info) { return std::string(info.param.name); });

// Decryption shared out in pieces: the key words noted piece by piece while
// passing over the ciphertext, each piece then decrypted from its own words
// in any order, give the bytes and final words of one run, on every path.
TEST(Rar20Cipher, PiecesDecryptedFromPassedKeysMatchOneRun) {
  std::mt19937 random(30);
  for (CpuPath cap : {CpuPath::PLAIN, CpuPath::AVX2, CpuPath::AVX512}) {
    cpu_set_cap(cap);
    Bytes data(40000 + 7);
    for (uint8_t& byte : data) byte = uint8_t(random());
    Bytes expected = data;
    set_key("pieces");
    rar20_decrypt_blocks(expected.data(), expected.size());
    Rar20CipherState after = rar20_current_state();

    Bytes got = data;
    set_key("pieces");
    std::vector<size_t> cuts = {0, 16, 4096, 4096 + 1024, 20000, 32768, got.size()};
    std::vector<std::array<uint32_t, 4>> starts(cuts.size() - 1);
    for (size_t p = 0; p + 1 < cuts.size(); p++) {
      rar20_key_words(starts[p].data());
      rar20_pass_blocks(&got[cuts[p]], cuts[p + 1] - cuts[p]);
    }
    EXPECT_EQ(0, memcmp(after.key, rar20_current_state().key, sizeof after.key));
    for (size_t p = starts.size(); p-- > 0;)
      rar20_decrypt_blocks_from(starts[p].data(), &got[cuts[p]], cuts[p + 1] - cuts[p]);
    EXPECT_EQ(got, expected) << cpu_path_name(cap);
  }
  cpu_set_cap(CpuPath::AVX512);
}

// A cap is a ceiling, never a demand: the best path at or below it that the
// processor has, and the plain one always.
TEST(CpuPaths, CapChoosesTheHighestPathThereIsAtOrBelowIt) {
  EXPECT_TRUE(cpu_has_path(CpuPath::PLAIN));
  EXPECT_EQ(cpu_cap(), CpuPath::AVX512) << "no cap at start";
  for (CpuPath cap : {CpuPath::PLAIN, CpuPath::AVX2, CpuPath::AVX512}) {
    cpu_set_cap(cap);
    CpuPath best = cpu_best_path();
    EXPECT_LE(int(best), int(cap));
    EXPECT_TRUE(cpu_has_path(best));
    for (int above = int(best) + 1; above <= int(cap); above++)
      EXPECT_FALSE(cpu_has_path(CpuPath(above))) << cpu_path_name(cap);
  }
  cpu_set_cap(CpuPath::AVX512);
}

// The names a user gives in MUSICDISK_CPU, exactly, and nothing else.
TEST(CpuPaths, NamesAreExactlyTheThreeTiers) {
  for (CpuPath tier : {CpuPath::PLAIN, CpuPath::AVX2, CpuPath::AVX512}) {
    CpuPath parsed = CpuPath(-1);
    EXPECT_TRUE(cpu_path_from_name(cpu_path_name(tier), &parsed)) << cpu_path_name(tier);
    EXPECT_EQ(parsed, tier);
  }
  EXPECT_STREQ(cpu_path_name(CpuPath::AVX2), "avx2");
  for (const char* wrong : {"", "AVX2", "avx", "avx512vbmi", "plain ", "sse2", "best"}) {
    CpuPath untouched = CpuPath::AVX2;
    EXPECT_FALSE(cpu_path_from_name(wrong, &untouched)) << '"' << wrong << '"';
    EXPECT_EQ(untouched, CpuPath::AVX2);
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
