#include "rar/format/crc32.h"

#include <cstring>

#include "common/byte_order.h"
#include "rar/format/cpu_paths.h"
#include "rar/format/crc32_clmul.h"

namespace rar {
inline namespace format {

uint32_t crc32_table[256];

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;

// Every extracted byte passes through the member check, so the update reads
// eight bytes per step ("slicing by 8"): slice[k][b] is the CRC register after
// byte b followed by k zero bytes, which lets eight lookups replace eight
// dependent steps. slice[0] is crc32_table itself; the cipher only ever reads
// crc32_table.
static uint32_t crc32_slice[8][256];

static void fill_tables() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int step = 0; step < 8; step++) c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
    crc32_table[n] = c;
  }
  std::memcpy(crc32_slice[0], crc32_table, sizeof crc32_table);
  for (int k = 1; k < 8; k++)
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = crc32_slice[k - 1][n];
      crc32_slice[k][n] = crc32_table[c & 0xFF] ^ (c >> 8);
    }
}

// Every archive request calls this: the tables are filled by the first call
// only (a function-local static, so also when two threads make it at once).
void crc32_build_table() {
  static const bool filled = (fill_tables(), true);
  (void)filled;
}

using byte_order::load_le32;

static uint32_t crc32_update_sliced(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  while (count >= 8) {
    uint32_t low = load_le32(bytes) ^ crc;
    uint32_t high = load_le32(bytes + 4);
    crc = crc32_slice[7][low & 0xFF] ^ crc32_slice[6][(low >> 8) & 0xFF] ^
          crc32_slice[5][(low >> 16) & 0xFF] ^ crc32_slice[4][low >> 24] ^
          crc32_slice[3][high & 0xFF] ^ crc32_slice[2][(high >> 8) & 0xFF] ^
          crc32_slice[1][(high >> 16) & 0xFF] ^ crc32_slice[0][high >> 24];
    bytes += 8;
    count -= 8;
  }
  for (uint32_t i = 0; i < count; i++) crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__) && defined(__GNUC__)
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  if (count >= 64 && cpu_cap() >= CpuPath::AVX2 && __builtin_cpu_supports("pclmul")) {
    uint32_t whole = count & ~15u;
    crc = crc32_update_folded(crc, bytes, whole);
    bytes += whole;
    count -= whole;
  }
  return crc32_update_sliced(crc, bytes, count);
}
#else
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return crc32_update_sliced(crc, bytes, count);
}
#endif

}  // namespace format
}  // namespace rar
