// code_tables.h - the table headers of a RAR 2.0 stream, and the decoder's
// reset at the start of each member.
//
// A header switches between LZ and audio mode, sets the audio channel count,
// and codes every code length as a difference against the header before.
#ifndef RAR_DECODER_CODE_TABLES_H
#define RAR_DECODER_CODE_TABLES_H

namespace rar {
inline namespace decoder {

struct UnpackState;

// Reads one header at the current bit position and rebuilds the tables of
// its mode. Every bit pattern reads as some header; runs that would pass the
// end of the alphabet are cut there. A repeat (symbol 16) at the first
// position repeats length 0. Positions past the alphabet keep their previous
// lengths.
void read_code_tables(UnpackState& u);

// Starts a member: restarts the bit input and, unless the member continues
// solid state (FILE_SOLID), clears the window, the LZ and audio history and
// the previous lengths. Needs u.window set.
void init_unpack_state(UnpackState& u);

// After a member's last symbol: when at least 5 bytes are left in the
// buffer, decodes one symbol and reads a header if that symbol announces one,
// so that the next member of a solid archive starts with its tables.
void read_trailing_tables(UnpackState& u);

}  // namespace decoder
}  // namespace rar

#endif
