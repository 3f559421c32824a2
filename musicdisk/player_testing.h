// player_testing.h - hooks for tests of the player shell.
//
// None of these is used by the program itself. They put the state that lives
// in player_window.cpp back as it was at process start, so that each test
// begins from a fresh player (playback's own hooks: playback_testing.h).
#ifndef MUSICDISK_PLAYER_TESTING_H
#define MUSICDISK_PLAYER_TESTING_H

#include "musicdisk/player_window.h"

namespace musicdisk {

// The window's state back to the state before create_player_window.
void player_window_reset();

}  // namespace musicdisk

#endif
