// lz_unpack.h - the RAR 2.0 decompressor's entry point.
#ifndef MUSICDISK_RAR_LZ_UNPACK_H
#define MUSICDISK_RAR_LZ_UNPACK_H

#include <cstdint>

namespace rar {

constexpr uint32_t WINDOW_SIZE = 0x100000;

// Remaining output of the member being decoded; the driver sets it to the
// member's unpacked size before each call.
extern int32_t unpack_remaining;

// Decodes the current member (file_header) through read_packed into `window`
// (WINDOW_SIZE bytes), copying its bytes to member_output when member_wanted.
void unpack_member(uint8_t* window);

}  // namespace rar

#endif
