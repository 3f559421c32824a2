// format_testing.h - hooks for tests of the format's room: the cipher's
// words, the processor paths of its block decryption, and the debug log's
// start state, clock and sink. None of these is used by the program itself.
#ifndef RAR_FORMAT_FORMAT_TESTING_H
#define RAR_FORMAT_FORMAT_TESTING_H

#include <cstddef>
#include <cstdint>

#include "rar/format/rar20_cipher.h"

namespace rar {
inline namespace format {

// The cipher's current key words and substitution table.
const Rar20CipherState& rar20_current_state();

// The log back to the state at program start (first call pending, logging
// off, no sink), and a millisecond clock of the test's own (null: the system's).
void debug_log_reset_for_tests();
void debug_log_set_clock_for_tests(uint32_t (*clock_ms)());

// A sink receives every entry in place of the file (the file is then left
// alone); null restores the file. For tests that read the reasons as they
// are logged.
using DebugLogSink = void (*)(const char* message, const char* source_file, unsigned line);
void debug_log_set_sink(DebugLogSink sink);

// The paths behind rar20_decrypt_blocks, held against each other on any
// processor whatever the cap (cpu_paths.h): the portable one, AVX2 and
// AVX-512 VBMI. Each of the last two runs only where cpu_has_path says so;
// builds for other processors make them the portable one.
void rar20_decrypt_blocks_plain(uint8_t* data, size_t count);
void rar20_decrypt_blocks_avx2(uint8_t* data, size_t count);
void rar20_decrypt_blocks_avx512(uint8_t* data, size_t count);

}  // namespace format
}  // namespace rar

#endif
