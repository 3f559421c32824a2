// decoder_testing.h - hooks for tests of the decoder: its state record
// reset as at process start, and steps that production only runs inside its
// loops. None of these is used by the program itself.
#ifndef RAR_DECODER_DECODER_TESTING_H
#define RAR_DECODER_DECODER_TESTING_H

#include <cstdint>

namespace rar {
inline namespace decoder {

struct UnpackState;

// The decoder's one state record, for a test to set up and inspect.
UnpackState& unpack_state();

// Zeroes all of unpack_state(), as at process start.
void reset_unpack_state();

// Copies `length` bytes from `distance` back, byte by byte in effect: a
// distance below the length repeats the last `distance` bytes.
void copy_match(uint32_t length, uint32_t distance);

// Turns an audio symbol (0..255) into the next output byte of
// unpack_state().current_channel, and every 32 bytes of that channel moves one
// of its five predictor weights towards the smallest accumulated error.
// The caller advances current_channel.
uint8_t decode_audio_byte(uint32_t symbol);

}  // namespace decoder
}  // namespace rar

#endif
