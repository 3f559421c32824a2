// audio_unpack.h - RAR 2.0 audio mode: each byte is a Huffman-coded
// difference from a linear prediction over its channel's recent history.
#ifndef RAR_DECODER_AUDIO_UNPACK_H
#define RAR_DECODER_AUDIO_UNPACK_H

#include <cstdint>

#include "rar/decoder/lz_unpack.h"

namespace rar {
inline namespace decoder {

struct UnpackState;

// unpack_member's audio-mode step: decodes one symbol to `out`, and
// then more while `remaining` stays above `stop` and in_pos at or below
// SYMBOL_REFILL_AT; after the new-tables symbol it reads the header and
// returns. Each byte moves current_channel on, wrapping at channel_count.
void decode_audio_symbols(UnpackState& u, int64_t stop, OutputCursor& out);

}  // namespace decoder
}  // namespace rar

#endif
