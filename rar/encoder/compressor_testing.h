// compressor_testing.h - hooks for tests of the compressor. None of them is
// used by dispack itself.
#ifndef RAR_ENCODER_COMPRESSOR_TESTING_H
#define RAR_ENCODER_COMPRESSOR_TESTING_H

#include <cstdint>

namespace rar {
inline namespace encoder {

// Starts the next stream's positions `headroom` bytes (at least a window)
// below the point where the match finder moves them down, which dispack
// reaches after 3 GiB, so that a test gets there after a few MiB. Call it
// before compressor_start_archive.
void match_finder_start_near_rebase(uint32_t headroom);

}  // namespace encoder
}  // namespace rar

#endif
