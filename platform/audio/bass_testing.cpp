// bass_testing.cpp - the mixer driven by hand, as the device callback drives it.
#include "platform/audio/bass_testing.h"

#include <cstring>

#include "platform/audio/bass_internal.h"

namespace bass_testing {

void render(int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(bass_sdl::mix_lock());
  if (!bass_sdl::is_on()) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(frames) * bass_sdl::OUTPUT_CHANNELS);
    return;
  }
  bass_sdl::mix(out, frames);
}

}  // namespace bass_testing
