// lz_unpack.h - the RAR 2.0 decompressor's entry point.
//
// unpack_member decodes one member into its caller's 1 MB circular window,
// reading packed bytes and handing decoded ones on through what the caller
// gives it (UnpackIo). It allocates nothing and reports nothing but a buffer
// overrun, as its result and in the debug log: a damaged stream yields wrong
// bytes, which the caller's CRC-32 check catches. It calls only the format's
// room (rar/format/) and its own files; the reader (rar/reader/) drives it.
#ifndef RAR_DECODER_LZ_UNPACK_H
#define RAR_DECODER_LZ_UNPACK_H

#include <cstdint>

#include "rar/format/rar20_format.h"

namespace rar {
inline namespace decoder {

// What the caller hands the decoder for one member.
struct UnpackIo {
  // Up to `count` packed bytes of the member (decrypted) into `buffer`;
  // returns how many came, 0 once they ran out.
  uint32_t (*read_packed)(uint8_t* buffer, uint32_t count);
  // The member's decoded bytes, in order, in pieces of at most a window;
  // false gives the member up and ends the decoding. Null: the member is
  // not wanted, only decoded for the solid state of those after it.
  bool (*deliver)(const uint8_t* bytes, uint32_t count);
  // A buffer of unpacked_size bytes to decode straight into (then deliver is
  // not called), or null to decode in the window and deliver.
  uint8_t* output;
  // Bytes of the member handed on so far (deliver counts its own; the
  // decoder adds those it decodes straight): the overrun test reads it.
  uint32_t* delivered;
  uint32_t unpacked_size;
  bool solid;  // continues the tables and window of the member before
  // With output: a member decodes after this one in the same window, so
  // the window must end as decoding in it would leave it (its last bytes
  // copied there). Without, the copy is spared; the state record still is.
  bool keep_window = false;
};

// How a member's decoding ended: at its unpacked size (whether those bytes
// are right is the caller's CRC-32 check to say), or past it, the bytes
// beyond the size dropped (a damaged stream or a wrong key; also logged).
enum class UnpackEnd : uint8_t { SIZE_REACHED, OVERRUN };

// Decodes one member into `window` (WINDOW_SIZE bytes) as `io` says. The
// loop stops once the unpacked size has been produced; a last match may run
// past it, which the final flush reports as an overrun. A member whose
// packed data runs out is stopped a buffer's worth of bits later.
UnpackEnd unpack_member(uint8_t* window, const UnpackIo& io);

// Tells the decompressor that `window` is all zero (fresh from calloc), so
// that the members decoded in it need not clear it again. A window passed to
// unpack_member without this is cleared as a whole by its first member that
// is not solid.
void use_zeroed_window(uint8_t* window);

// Makes `window` all zero again for a new extraction, as a fresh calloc
// would be, and tells the decompressor so. A window the decompressor has
// used is cleared only as far as its members may have written it, so the
// caller must not write to it between its extractions.
void clear_window(uint8_t* window);

// Hands the window bytes produced since the last flush on (or passes over
// them when the member is not wanted). Bytes that would not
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

}  // namespace decoder
}  // namespace rar

#endif
