// reader_memory.h - what one request allocates besides its member's bytes:
// the decompressor's window, fresh and zero-filled per request unless a
// caller lent one (lend_window, member_extraction.h); and the bound on a
// member's buffer (limit_member_size).
#ifndef RAR_READER_READER_MEMORY_H
#define RAR_READER_READER_MEMORY_H

#include <cstdint>

namespace rar {
inline namespace reader {

// A zero-filled window of WINDOW_SIZE bytes for one request; null when there
// is no memory for it. Give it back with give_back_window (null is fine).
uint8_t* take_window();
void give_back_window(uint8_t* window);

// The largest member a request allocates: MAX_MEMBER_SIZE unless a caller
// set less.
uint32_t member_size_limit();

}  // namespace reader
}  // namespace rar

#endif
