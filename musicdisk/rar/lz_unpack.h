// lz_unpack.h - the RAR 2.0 decompressor's entry point.
//
// unpack_member decodes one member of the extraction driver (member_extraction.h)
// into the driver's 1 MB circular window and copies the new window bytes to
// member_output when the member is the wanted one. It allocates nothing and
// reports nothing but a buffer overrun in the debug log: a damaged stream
// yields wrong bytes, which the driver's CRC-32 check catches.
#ifndef MUSICDISK_RAR_LZ_UNPACK_H
#define MUSICDISK_RAR_LZ_UNPACK_H

#include <cstdint>

#include "musicdisk/rar/rar20_format.h"

namespace rar {

// Remaining output of the member being decoded; the driver sets it to the
// member's unpacked size before each call.
extern int32_t unpack_remaining;

// Decodes the current member (file_header) through read_packed into `window`
// (WINDOW_SIZE bytes), copying its bytes to member_output when member_wanted.
// The loop stops once the unpacked size has been produced; a last match may
// run past it, which the final flush reports as an overrun. A member whose
// packed data runs out is stopped a buffer's worth of bits later.
void unpack_member(uint8_t* window);

// Copies the window bytes produced since the last flush to member_output
// (or passes over them when the member is not wanted). Bytes that would not
// fit in unpacked_size are dropped, logged, and end the member.
void flush_window();

// Copies `length` bytes from `distance` back, byte by byte in effect: a
// distance below the length repeats the last `distance` bytes.
void copy_match(uint32_t length, uint32_t distance);

}  // namespace rar

#endif
