// rar20_compressor.h - the RAR 2.0 compressor behind `dispack pack`: packed
// data of unpack version 20, method 0x33, that the player's decoder reads.
//
// A member is cut into segments (64 KiB at -m fast, 4 KiB above it, small
// enough to follow a module's layout of patterns and samples); each is
// coded in LZ mode or, when that comes out smaller, in audio mode with 1, 2
// or 4 interleaved channels. Consecutive segments of one mode share a block
// (one set of Huffman tables) while a new table header would not pay for
// itself. -m fast and normal parse lazily; -m best parses near-optimally
// (lz_parser.h), prices a new header by what it would really cost, and
// parses each LZ block once more when its tables are known.
//
// In a solid archive each member continues the window and decoder state of
// the compressed member before it. Every compressed member of a solid
// archive ends with a new-tables symbol and a header that repeats the tables
// in force, because the decoder reads one symbol past a member's end (and a
// header when that symbol asks for one); the next member starts in a block
// of its own.
//
// A member streams through: its bytes are fed in pieces of any size, and
// each block's packed bytes come out once the block is closed. Memory stays
// bounded whatever the member's size, well under 64 MiB at any level:
// the window, the match finder's tables, and the open block, closed at
// 4 MiB of input or 8 MiB of symbols and matches held.
//
// One encoder, module state in rar20_compressor.cpp; not thread-safe. A
// member is at most 4 GiB, the format's limit.
#ifndef RAR_ENCODER_RAR20_COMPRESSOR_H
#define RAR_ENCODER_RAR20_COMPRESSOR_H

#include <cstdint>
#include <vector>

namespace rar {
inline namespace encoder {

constexpr uint8_t PACK_METHOD = 0x33;
constexpr uint8_t PACK_VERSION = 20;

enum class PackLevel { FAST, NORMAL, BEST };

// The method byte records the level a member was packed at ('2' fast, '3'
// normal, '5' best, as the format numbers them) so that a listing can show
// it; the reader decodes every method but stored alike.
constexpr uint8_t pack_method(PackLevel level) {
  return level == PackLevel::FAST   ? PACK_METHOD - 1
         : level == PackLevel::BEST ? PACK_METHOD + 2
                                    : PACK_METHOD;
}

// How hard -m best works on a member: as dispack packs (FULL), or with each
// of its steps run fewer times (REDUCED): two parses of each segment, two
// reparses of each block, two rounds of cutting blocks, one evened-out code
// per block, match chains of 8, headers planned in one round, segments of
// 256 bytes (not 4 KiB), so that a member of a KiB goes through as many
// segments and blocks as one of some ten KiB, and a match table of 4,096
// buckets (not 131,072), which such a member does not scatter over
// megabytes. Every step still runs, and each that compares a run with the
// one before still does, on output a few per cent larger: for a fuzzer that
// must compress hundreds of inputs a second. The other levels ignore it.
enum class Effort { FULL, REDUCED };

// Starts a new archive: nothing from earlier members is continued.
void compressor_start_archive(bool solid);

// Starts a member. In a solid archive it continues from the previous
// compressed member, if there was one: then it returns true (the member
// needs file flag 0x10). `expected_size`, the member's size as far as the
// caller knows it, only sizes the match finder's table: a small member is
// faster with a small one. Any value gives a correct stream.
bool compressor_begin_member(PackLevel level, uint64_t expected_size, Effort effort = Effort::FULL);

// Compresses the member's next `size` bytes, appending to `out` the packed
// bytes that are final by now (the caller may take them away between calls).
void compressor_feed(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out);

// Ends the member, appending the rest of its packed bytes to `out`. An empty
// member that continues has no packed bytes at all (the decoder then reads
// nothing and changes nothing).
void compressor_finish_member(std::vector<uint8_t>& out);

// Takes back the member begun last, for a writer that stores it after all:
// the next member continues from the one before, as if it had never been.
void compressor_forget_last_member();

// A whole member at once, through the calls above.
struct PackedMember {
  std::vector<uint8_t> bytes;
  bool continues_solid = false;  // the member needs file flag 0x10
};
PackedMember compress_member(const uint8_t* data, uint32_t size, PackLevel level,
                             Effort effort = Effort::FULL);

}  // namespace encoder
}  // namespace rar

#endif
