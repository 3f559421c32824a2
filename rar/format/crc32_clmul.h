// crc32_clmul.h - the CRC-32 folded by carry-less multiplication, which
// crc32_update takes where the processor has PCLMULQDQ and the cap allows it
// (cpu_paths.h). In a file of its own so that only its functions are built
// for that instruction.
#ifndef RAR_FORMAT_CRC32_CLMUL_H
#define RAR_FORMAT_CRC32_CLMUL_H

#include <cstdint>

namespace rar {
inline namespace format {

#if defined(__x86_64__) && defined(__GNUC__)
// Takes at least 64 bytes, a multiple of 16.
uint32_t crc32_update_folded(uint32_t crc, const uint8_t* bytes, uint32_t count);
#endif

}  // namespace format
}  // namespace rar

#endif
