// playlist.h - the player's playlist, for tests that walk it.
#ifndef TESTS_PLAYBACK_DOUBLES_PLAYLIST_H
#define TESTS_PLAYBACK_DOUBLES_PLAYLIST_H

#include <string>

#include "playback/playlist.h"

namespace test_playlist {

inline constexpr const auto& names = musicdisk::playlist_names;

// What the fake archive holds for a track.
inline std::string content(const char* name) { return std::string("bytes of ") + name; }

}  // namespace test_playlist

#endif
