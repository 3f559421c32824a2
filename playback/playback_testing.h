// playback_testing.h - hooks for tests of playback.
//
// None of these is used by the program itself. They read back the state that
// lives in playback.cpp and put it back as it was at process start, so that
// each test begins from fresh playback.
#ifndef PLAYBACK_PLAYBACK_TESTING_H
#define PLAYBACK_PLAYBACK_TESTING_H

#include "playback/playback.h"

namespace musicdisk {

// Playback's state as it stands, and back to the state before playback_init
// (without touching the audio library).
const PlaybackState& playback_state();
void playback_reset();

}  // namespace musicdisk

#endif
