// unpack_state.h - the RAR 2.0 decompressor's one state record.
//
// All of the decompressor's state lives in one UnpackState, the member's
// stop signal `remaining` included. Its one instance belongs to
// lz_unpack.cpp: unpack_member hands it by reference to the steps in the
// decoder's other files, and nothing outside the decoder reaches it (tests
// do through decoder_testing.h). It is never reset as a whole in
// production: a member that continues solid state picks up where the member
// before it stopped. Not thread-safe; one extraction at a time.
#ifndef RAR_DECODER_UNPACK_STATE_H
#define RAR_DECODER_UNPACK_STATE_H

#include <cstdint>

#include "rar/decoder/lz_unpack.h"
#include "rar/format/rar20_format.h"

namespace rar {
inline namespace decoder {

constexpr uint32_t IN_BUF_SIZE = 8192;
constexpr uint32_t IN_BUF_KEEP = 32;  // bytes carried over by a refill

// A code of up to QUICK_BITS bits is decoded with one lookup in `quick`;
// longer ones fall back to the limits. Each entry is symbol <<
// QUICK_LENGTH_BITS | length, or 0 when the code is longer than QUICK_BITS.
// The length is in the low six bits, as many as a shift of the 64-bit bit
// register looks at: the entry itself is the shift, and the chain from one
// code's look-up to the next one's has no step to extract it.
constexpr uint32_t QUICK_BITS = 10;
constexpr uint32_t QUICK_LENGTH_BITS = 6;
static_assert(MAIN_SYMBOLS << QUICK_LENGTH_BITS <= 0xFFFF, "a quick entry holds any symbol");

// One canonical Huffman decode table. limits[k] is the lowest left-justified
// 16-bit pattern that does not begin with a code of k bits or fewer (capped at
// 0xFFFF); first_index[k] is where the k-bit codes start in `symbols`.
// Positions of `symbols` past the coded ones keep what an earlier build left.
struct DecodeTable {
  uint32_t symbol_count;
  uint32_t limits[16];
  uint32_t first_index[16];
  uint32_t symbols[MAIN_SYMBOLS];  // the largest alphabet of one table
  uint16_t quick[1u << QUICK_BITS];
};

struct UnpackState {
  // Bit input.
  uint8_t in_buf[IN_BUF_SIZE + 1];  // + 1: peek_bits loads a word
  uint32_t in_pos;                  // byte holding the next unread bit
  uint32_t in_bit;                  // bits of that byte already consumed, from the top
  int32_t in_top;                   // one past the last byte the latest refill brought in

  // Set once a fill or refill of this member got no bytes: everything
  // after that point in the buffer is left over from earlier reads.
  int input_used_up;

  // Decode tables, rebuilt in place by the table headers.
  DecodeTable bit_length_table;
  DecodeTable main_table;
  DecodeTable distance_table;
  DecodeTable reuse_length_table;
  DecodeTable audio_tables[MAX_CHANNELS];

  // Table headers.
  uint8_t previous_lengths[MAX_TABLE_SIZE];
  int32_t audio_mode;
  int32_t channel_count;
  int32_t current_channel;

  // LZ window.
  uint8_t* window;
  // The window's last window_zero_tail bytes are known to be zero, so a
  // member that starts the window afresh clears only the bytes before them.
  // Zero, as after a reset, means nothing is known.
  uint32_t window_zero_tail;
  uint32_t win_pos;
  uint32_t flushed_pos;
  uint32_t last_distance;
  uint32_t last_length;
  uint32_t old_distances[4];
  uint32_t old_distance_count;

  // Audio predictor.
  AudioChannel audio_channels[MAX_CHANNELS];
  int32_t channel_delta;

  // The member being decoded: its caller's input, output and size. Last:
  // placed first, moving every field above, it cost the LZ loop some 2.6 %
  // more instructions.
  UnpackIo io;
  // Output still to come, the decoder's stop signal: unpack_member starts it
  // at the member's unpacked size, the decoding loops lower it, and it ends
  // at -1 once they stop (also at an overrun or when the input runs out).
  // 64-bit, as sizes reach 4 GiB.
  int64_t remaining;
};

// Ends the member at an overrun: bytes beyond its unpacked size were
// dropped, and unpack_member says so.
void stop_at_overrun();

}  // namespace decoder
}  // namespace rar

#endif
