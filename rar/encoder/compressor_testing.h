// compressor_testing.h - hooks for tests of the compressor. None of them is
// used by dispack itself.
#ifndef RAR_ENCODER_COMPRESSOR_TESTING_H
#define RAR_ENCODER_COMPRESSOR_TESTING_H

#include <cstdint>

namespace rar20 {

// Where the match finder moves its positions down (0: back to where dispack
// has it, 3 GiB on), so that a test gets there after a few MiB.
void match_finder_set_rebase_limit(uint32_t limit);

// -m best with each of its steps run fewer times (true), or as dispack has
// it (false): two parses of each segment, two reparses of each block, two
// rounds of cutting blocks, one evened-out code per block, match chains of
// 8, headers planned in one round, segments of 256 bytes (not 4 KiB), so
// that a member of a KiB goes through as many segments and blocks as one of
// some ten KiB, and a match table of 4,096 buckets (not 131,072), which
// such a member does not scatter over megabytes. Every step still runs, and
// each that compares a run with the one before still does, on output a few
// per cent larger: for a fuzzer that must compress hundreds of inputs a
// second.
void compressor_reduce_best_effort(bool reduced);

}  // namespace rar20

#endif
