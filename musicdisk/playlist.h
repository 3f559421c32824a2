// playlist.h - the fixed playlist: six track names in playing order, looked
// up by name in the track archive and then in the data folder. A name's
// extension decides whether it plays as a tracker module or as a stream.
//
// The one home of the list: the player plays it, the demo disk's build
// renders and packs exactly these names (tools/demodisk/CMakeLists.txt
// reads the quoted names between this array's braces), and the tests walk it.
#ifndef MUSICDISK_PLAYLIST_H
#define MUSICDISK_PLAYLIST_H

namespace musicdisk {

inline constexpr const char* const playlist_names[] = {
    "qib-robot2.ogg", "qib-siner.xm",   "qib-robot1.ogg",
    "qib-robot3.ogg", "qib-robot4.ogg", "qib-robot47.ogg",
};
inline constexpr int playlist_count =
    static_cast<int>(sizeof playlist_names / sizeof playlist_names[0]);

}  // namespace musicdisk

#endif
