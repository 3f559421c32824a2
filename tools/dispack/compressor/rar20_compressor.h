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
// One encoder, module state in rar20_compressor.cpp; not thread-safe. A
// member is at most 4 GiB less 2 MiB (stream positions are 32-bit).
#ifndef TOOLS_DISPACK_COMPRESSOR_RAR20_COMPRESSOR_H
#define TOOLS_DISPACK_COMPRESSOR_RAR20_COMPRESSOR_H

#include <cstdint>
#include <vector>

namespace rar20 {

constexpr uint8_t PACK_METHOD = 0x33;
constexpr uint8_t PACK_VERSION = 20;

enum class PackLevel { FAST, NORMAL, BEST };

struct PackedMember {
  std::vector<uint8_t> bytes;
  bool continues_solid = false;  // the member needs file flag 0x10
};

// Starts a new archive: nothing from earlier members is continued.
void compressor_start_archive(bool solid);

// Compresses one member. In a solid archive it continues from the previous
// compressed member, if there was one. An empty member that continues has no
// packed bytes at all (the decoder then reads nothing and changes nothing).
PackedMember compress_member(const uint8_t* data, uint32_t size, PackLevel level);

// Takes back the member compress_member returned last, for a writer that
// stores it after all: the next member continues from the one before.
void compressor_forget_last_member();

}  // namespace rar20

#endif
