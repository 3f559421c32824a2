// playlist.h - the fixed playlist: the disk's track names in playing order,
// looked up by name in the track archive and then in the data folder. A
// name's extension decides whether it plays as a tracker module or as a
// stream.
//
// The list's home is the disk folder's manifest (disk.toml; the demo disk's
// is tools/demodisk/disk): the build generates the names from it when it is
// configured (cmake/MusicdiskDisk.cmake) and packs exactly those tracks; the
// player plays the list and the tests walk it.
#ifndef PLAYBACK_PLAYLIST_H
#define PLAYBACK_PLAYLIST_H

namespace musicdisk {

inline constexpr const char* const playlist_names[] = {
#include "disk/playlist_names.inc"
};
inline constexpr int playlist_count =
    static_cast<int>(sizeof playlist_names / sizeof playlist_names[0]);

// What the desktop's media controls show for each track, in the same order,
// and the disk as a whole (the album of every track): from the manifest too.
inline constexpr const char* const playlist_titles[] = {
#include "disk/playlist_titles.inc"
};
inline constexpr const char* const playlist_artists[] = {
#include "disk/playlist_artists.inc"
};
inline constexpr const char disk_title[] =
#include "disk/window_title.inc"
    ;

static_assert(sizeof playlist_titles / sizeof playlist_titles[0] == playlist_count,
              "one title per track");
static_assert(sizeof playlist_artists / sizeof playlist_artists[0] == playlist_count,
              "one artist per track");

}  // namespace musicdisk

#endif
