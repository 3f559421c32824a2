/*
 * Computes a CRC-32 one byte at a time; crc32_build_table must run first, or crc32_update looks up
 * zeros.
 */
#include "musicdisk/rar/crc32.h"

namespace rar {

uint32_t crc32_table[256];

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;

void crc32_build_table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int step = 0; step < 8; step++)
      c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
    crc32_table[n] = c;
  }
}

// Applies no initial or final inversion, so passing the result back in continues over split data.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace rar
