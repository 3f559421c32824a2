// playlist.h - the player's fixed playlist, in play order. The player plays
// it; dispack's check loads it as the player would.
#ifndef MUSICDISK_PLAYLIST_H
#define MUSICDISK_PLAYLIST_H

namespace musicdisk {

inline constexpr const char* const playlist_names[] = {
    "qib-robot2.ogg", "qib-siner.xm",   "qib-robot1.ogg",
    "qib-robot3.ogg", "qib-robot4.ogg", "qib-robot47.ogg",
};
inline constexpr int playlist_count = int(sizeof playlist_names / sizeof playlist_names[0]);

}  // namespace musicdisk

#endif
