// reader_seams_testing.h - for harnesses that hand archives to rar_get_member.
//
// The reader opens its archive by path and allocates its 1 MiB window per
// request; per fuzz input, writing a file and ASan's fresh mapping of a large
// block (page faults, shadow poisoning) cost more than the extraction itself.
// Two link-time seams (-Wl,--wrap=fopen,--wrap=calloc,--wrap=malloc,--wrap=free, added by
// linking fuzz_reader_seams) take that out without touching the reader:
//
//  - fopen of memory_archive_path() gives a stream over the bytes last passed
//    to set_memory_archive(), which seeks like a file: past the end is
//    allowed and reads there find nothing (fmemopen refuses such seeks, and
//    the reader would then go on reading where it was).
//  - calloc(WINDOW_SIZE, 1) lends one block kept for the whole run, zeroed
//    as far as the decompressor wrote it;
//    free gives it back poisoned, so ASan still reports any use after the
//    request, and an overrun still meets the block's redzone.
//  - malloc of more than fail_mallocs_above() allows fails, as on a machine
//    short of memory (no limit until it is called); one block at a time of
//    over 128 KiB is lent, as the window is, from a block kept for the run:
//    past the size asked for it is poisoned, so an overrun is still caught.
//
// Everything else passes through. The reader's log goes to a sink that drops
// the entries after they are formatted.
#ifndef FUZZ_READER_SEAMS_TESTING_H
#define FUZZ_READER_SEAMS_TESTING_H

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Keeps the window block, points the log at nothing. Once, at start.
void set_up_reader_seams();

// A header may claim a member of up to 512 MiB, which the reader then
// allocates; under ASan a large block costs a fresh mapping, its page faults
// and a shadow fill when it is freed, more than a whole small input. Above
// `size`, the member's allocation fails instead (that path gets its turn
// too); up to it, the member's block is lent (see above). Later calls move
// the limit, up to the first call's size: the lent block keeps that size.
void fail_mallocs_above(size_t size);

// The path under which rar_get_member finds the memory archive; no file.
const char* memory_archive_path();

// The archive's bytes for the next requests; they must outlive them.
void set_memory_archive(const uint8_t* bytes, size_t size);

}  // namespace fuzz

#endif
