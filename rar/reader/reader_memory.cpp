#include "rar/reader/reader_memory.h"

#include <cstdlib>

#include "rar/decoder/lz_unpack.h"
#include "rar/format/rar20_format.h"
#include "rar/reader/member_extraction.h"

namespace rar {
inline namespace reader {

static uint8_t* lent_window = nullptr;  // the caller's, or null: one per request
static uint32_t largest_member = MAX_MEMBER_SIZE;

void lend_window(uint8_t* window) { lent_window = window; }

// Zero-filled either way: a solid continuation decoded first in a request
// must find an empty window, whatever an earlier request left in it.
uint8_t* take_window() {
  if (!lent_window) return static_cast<uint8_t*>(calloc(WINDOW_SIZE, 1));
  clear_window(lent_window);
  return lent_window;
}

void give_back_window(uint8_t* window) {
  if (window != lent_window) free(window);
}

void limit_member_size(uint32_t size) {
  largest_member = size < MAX_MEMBER_SIZE ? size : MAX_MEMBER_SIZE;
}

uint32_t member_size_limit() { return largest_member; }

}  // namespace reader
}  // namespace rar
