// bass_render.h - a way into the mixer for tests and benchmarks.
//
// bass_render mixes the next `frames` frames exactly as the output device's
// callback does, into `out` (interleaved stereo, signed 16-bit, at the rate
// given to BASS_Init). Channels that reach their end there fire their syncs as
// usual. Meant for a layer whose output was never started (no BASS_Start), so
// that the device does not consume the same channels; gives silence when the
// layer is not initialised.
#ifndef PLATFORM_AUDIO_BASS_RENDER_H
#define PLATFORM_AUDIO_BASS_RENDER_H

#include <cstdint>

void bass_render(int16_t* out, int frames);

#endif
