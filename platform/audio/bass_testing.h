// bass_testing.h - a way into the mixer for tests, benchmarks and the fuzz
// harness; the bass_testing library, which the player does not link.
//
// render mixes the next `frames` frames exactly as the output device's
// callback does, into `out` (interleaved stereo, signed 16-bit, at the rate
// given to BASS_Init). Channels that reach their end there fire their syncs as
// usual. Meant for a layer whose output was never started (no BASS_Start), so
// that the device does not consume the same channels; gives silence when the
// layer is not initialised.
#ifndef PLATFORM_AUDIO_BASS_TESTING_H
#define PLATFORM_AUDIO_BASS_TESTING_H

#include <cstdint>

namespace bass_testing {

void render(int16_t* out, int frames);

}  // namespace bass_testing

#endif
