// lz_unpack.h - the RAR 2.0 decompressor's entry point.
//
// unpack_member decodes one member of the extraction driver (member_extraction.h)
// into the driver's 1 MB circular window and hands the new window bytes to the
// driver (deliver_member_bytes) when the member is the wanted one. It
// allocates nothing and reports nothing but a buffer overrun in the debug
// log: a damaged stream
// yields wrong bytes, which the driver's CRC-32 check catches.
#ifndef MUSICDISK_RAR_LZ_UNPACK_H
#define MUSICDISK_RAR_LZ_UNPACK_H

#include <cstdint>

#include "musicdisk/rar/rar20_format.h"

namespace rar {

// Remaining output of the member being decoded; the driver sets it to the
// member's unpacked size before each call. 64-bit, as sizes reach 4 GiB and
// the count ends at -1.
extern int64_t unpack_remaining;

// Decodes the current member (file_header) through read_packed into `window`
// (WINDOW_SIZE bytes), handing its bytes to the driver when member_wanted.
// The loop stops once the unpacked size has been produced; a last match may
// run past it, which the final flush reports as an overrun. A member whose
// packed data runs out is stopped a buffer's worth of bits later.
void unpack_member(uint8_t* window);

// Tells the decompressor that `window` is all zero (fresh from calloc), so
// that the members decoded in it need not clear it again. A window passed to
// unpack_member without this is cleared as a whole by its first member that
// is not solid.
void use_zeroed_window(uint8_t* window);

// Hands the window bytes produced since the last flush to the driver
// (or passes over them when the member is not wanted). Bytes that would not
// fit in unpacked_size are dropped, logged, and end the member.
void flush_window();

// Where unpack_member's decoding loops put bytes: bytes[pos & mask], then
// pos + 1. The window is a ring (mask WINDOW_MASK); a member decoded
// straight into its buffer is not (mask all ones, pos counted from the
// member's first byte), and its matches are copied accordingly.
struct OutputCursor {
  uint8_t* bytes;
  uint32_t mask;
  uint32_t pos;
};

}  // namespace rar

#endif
