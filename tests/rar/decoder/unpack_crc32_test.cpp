// The member check's CRC-32 over the lengths where its block folding takes
// over from the eight-byte steps: every length from 0 to 300 at every
// alignment within a block, and lengths well past one 64-byte step; under
// each cap, so both the folding (where the processor has it) and the plain
// steps alone are held against the definition.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rar/format/cpu_paths.h"
#include "rar/format/crc32.h"

using namespace rar;

namespace {

uint32_t bytewise(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

TEST(UnpackCrc32, BlockFoldingMatchesTheBytewiseDefinition) {
  std::vector<uint8_t> data(5000);
  std::mt19937 rng(3);
  for (uint8_t& b : data) b = uint8_t(rng());
  crc32_build_table();
  for (CpuPath cap : {CpuPath::PLAIN, CpuPath::AVX2, CpuPath::AVX512}) {
    cpu_set_cap(cap);
    for (uint32_t start = 0; start < 16; start++)
      for (uint32_t count = 0; count <= 300; count++) {
        uint32_t crc = rng();
        ASSERT_EQ(crc32_update(crc, &data[start], count), bytewise(crc, &data[start], count))
            << cpu_path_name(cap) << ", start " << start << " count " << count;
      }
    for (uint32_t count : {1023u, 4096u, 4999u})
      EXPECT_EQ(crc32_update(0xFFFFFFFF, &data[1], count), bytewise(0xFFFFFFFF, &data[1], count))
          << cpu_path_name(cap) << ", " << count;
  }
  cpu_set_cap(CpuPath::AVX512);
}

}  // namespace
