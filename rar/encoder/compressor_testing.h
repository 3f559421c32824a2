// compressor_testing.h - hooks for tests of the compressor. None of them is
// used by dispack itself.
#ifndef RAR_ENCODER_COMPRESSOR_TESTING_H
#define RAR_ENCODER_COMPRESSOR_TESTING_H

#include <cstdint>

namespace rar20 {

// Where the match finder moves its positions down (0: back to where dispack
// has it, 3 GiB on), so that a test gets there after a few MiB.
void match_finder_set_rebase_limit(uint32_t limit);

}  // namespace rar20

#endif
