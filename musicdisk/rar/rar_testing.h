// rar_testing.h - hooks for tests of the archive reader and the decompressor.
//
// None of these is used by the program itself. They reach state that lives
// in the reader's own files (the cipher's words, the decompressor's record,
// the extraction driver's holdings, the log) and steps of the decoder that
// production only runs inside its loops.
#ifndef MUSICDISK_RAR_RAR_TESTING_H
#define MUSICDISK_RAR_RAR_TESTING_H

#include <cstddef>
#include <cstdint>

#include "musicdisk/rar/rar20_cipher.h"

namespace rar {

// The cipher's current key words and substitution table.
const Rar20CipherState& rar20_current_state();

// True when no extraction holds anything: archive closed, window and member
// buffer released, password copy all zero; so between calls.
bool extraction_is_idle();

// Zeroes all of unpack_state, as at process start.
void reset_unpack_state();

// Copies `length` bytes from `distance` back, byte by byte in effect: a
// distance below the length repeats the last `distance` bytes.
void copy_match(uint32_t length, uint32_t distance);

// Turns an audio symbol (0..255) into the next output byte of
// unpack_state.current_channel, and every 32 bytes of that channel moves one
// of its five predictor weights towards the smallest accumulated error.
// The caller advances current_channel.
uint8_t decode_audio_byte(uint32_t symbol);

// The log back to the state at program start (first call pending, logging
// off, no sink), and a millisecond clock of the test's own (null: the system's).
void debug_log_reset_for_tests();
void debug_log_set_clock_for_tests(uint32_t (*clock_ms)());

// The paths behind rar20_decrypt_blocks, held against each other on any
// processor whatever the cap (cpu_paths.h): the portable one, AVX2 and
// AVX-512 VBMI. Each of the last two runs only where cpu_has_path says so;
// builds for other processors make them the portable one.
void rar20_decrypt_blocks_plain(uint8_t* data, size_t count);
void rar20_decrypt_blocks_avx2(uint8_t* data, size_t count);
void rar20_decrypt_blocks_avx512(uint8_t* data, size_t count);

}  // namespace rar

#endif
