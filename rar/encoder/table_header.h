// table_header.h - the decoder's code tables as the encoder tracks them, and
// the table header that sets them: mode bits, the 19 lengths of the
// code-length code, then the code lengths, delta-coded against the previous
// header's with the run symbols 16, 17 and 18.
#ifndef RAR_ENCODER_TABLE_HEADER_H
#define RAR_ENCODER_TABLE_HEADER_H

#include <cstdint>

#include "rar/encoder/bit_writer.h"
#include "rar/format/rar20_format.h"

namespace rar {
inline namespace encoder {

struct CodeTables {
  bool audio;
  int channel_count;    // 1..4; an LZ header leaves it alone
  int current_channel;  // audio channel of the next byte
  // The decoder's previous_lengths. A header writes only the positions of its
  // own alphabet, and what the decoder keeps beyond them is its own choice,
  // so only positions below `known` may serve as the base of a delta.
  uint8_t lengths[MAX_TABLE_SIZE];
  int known;
  uint16_t codes[MAX_TABLE_SIZE];  // canonical codes of the tables in force
};

// As at the start of a member that does not continue solid state.
void reset_code_tables(CodeTables& tables);

// Alphabet size of a header: 374 for LZ, 257 per audio channel.
inline int table_size(bool audio, int channels) {
  return audio ? AUDIO_SYMBOLS * channels : LZ_TABLE_SIZE;
}

// Writes a header for `lengths` (table_size entries) in the given mode and
// makes it the tables in force. Chooses the smaller of coding against the
// previous lengths (keep) and against zeros.
// `thorough`: the run symbols priced in more rounds, for a header a few
// bits smaller at some more time.
void write_table_header(BitWriter& w, CodeTables& tables, bool audio, int channels,
                        const uint8_t* lengths, bool thorough);

// Bits of the header write_table_header would write for `lengths` after a
// header that set `previous` (table_size entries, both in this mode).
uint64_t table_header_bits(bool audio, int channels, const uint8_t* lengths,
                           const uint8_t* previous);

// Writes the code of the symbol at `position` of the tables in force
// (main 0..297, distance 298.., reuse 346..; audio channel c at c * 257).
inline void put_symbol(BitWriter& w, const CodeTables& tables, int position) {
  put_bits(w, tables.codes[position], tables.lengths[position]);
}

}  // namespace encoder
}  // namespace rar

#endif
