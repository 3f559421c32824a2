// audio_unpack.h - RAR 2.0 audio mode: each byte is a Huffman-coded
// difference from a linear prediction over its channel's recent history.
#ifndef MUSICDISK_RAR_AUDIO_UNPACK_H
#define MUSICDISK_RAR_AUDIO_UNPACK_H

#include <cstdint>

#include "musicdisk/rar/lz_unpack.h"

namespace rar {

// Turns an audio symbol (0..255) into the next output byte of
// unpack_state.current_channel, and every 32 bytes of that channel moves one
// of its five predictor weights towards the smallest accumulated error.
// The caller advances current_channel.
uint8_t decode_audio_byte(uint32_t symbol);

// unpack_member's audio-mode step: decodes one symbol to `out`, and
// then more while unpack_remaining stays above `stop` and in_pos at or below
// SYMBOL_REFILL_AT; after the new-tables symbol it reads the header and
// returns. Each byte moves current_channel on, wrapping at channel_count.
void decode_audio_symbols(int32_t stop, OutputCursor& out);

}  // namespace rar

#endif
