// crc32.h - the reflected CRC-32 (polynomial 0xEDB88320) of ZIP and PNG.
//
// The table is module state because the RAR 2.0 cipher indexes it directly.
// crc32_update applies no inversion: callers start from 0xFFFFFFFF and compare
// the complement of the result.
#ifndef RAR_FORMAT_CRC32_H
#define RAR_FORMAT_CRC32_H

#include <cstdint>

namespace rar {
inline namespace format {

extern uint32_t crc32_table[256];

// Fills crc32_table, on the first call only.
void crc32_build_table();

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count);

}  // namespace format
}  // namespace rar

#endif
