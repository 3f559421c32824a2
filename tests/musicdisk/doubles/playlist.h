// playlist.h - the player's six track names, for tests that walk the playlist.
#ifndef MUSICDISK_TESTS_PLAYLIST_H
#define MUSICDISK_TESTS_PLAYLIST_H

#include <string>

namespace test_playlist {

inline const char* const names[] = {
    "qib-robot2.ogg", "qib-siner.xm",   "qib-robot1.ogg",
    "qib-robot3.ogg", "qib-robot4.ogg", "qib-robot47.ogg",
};

// What the fake archive holds for a track.
inline std::string content(const char* name) { return std::string("bytes of ") + name; }

}  // namespace test_playlist

#endif
