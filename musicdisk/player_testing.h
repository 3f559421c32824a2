// player_testing.h - hooks for tests of the player shell and playback.
//
// None of these is used by the program itself. They read back state that
// lives in playback.cpp and player_window.cpp, and put it back as it was at
// process start, so that each test begins from a fresh player.
#ifndef MUSICDISK_PLAYER_TESTING_H
#define MUSICDISK_PLAYER_TESTING_H

#include "musicdisk/playback.h"
#include "musicdisk/player_window.h"

namespace musicdisk {

// Playback's state as it stands, and back to the state before playback_init
// (without touching the audio library).
const PlaybackState& playback_state();
void playback_reset();

// The window's state back to the state before create_player_window.
void player_window_reset();

}  // namespace musicdisk

#endif
