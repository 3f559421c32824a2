// resource_entries.cpp - the program's own resource table, where the
// layer's lookups look. Linked into the player (win32_sdl_resources); tests
// link win32_testing.cpp's, which can take entries away.
#include "platform/win32/win32_internal.h"
#include "resources/resource_table.h"

namespace win32_sdl {

const resources::Entry* resource_entries(unsigned& count) {
  count = resources::table_count;
  return resources::table;
}

}  // namespace win32_sdl
