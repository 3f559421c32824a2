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

// What the desktop's media controls show for each track, in the same order:
// the titles and artist the demo disk's tracks carry in their own tags. A
// disk's author replaces them with the disk's own, as the names above.
inline constexpr const char* const playlist_titles[] = {
    "Robot 2 - Boot Sequence",   "Siner",
    "Robot 1 - Tin Heart",       "Robot 3 - Servo Shuffle",
    "Robot 4 - Circuit Lullaby", "Robot 47 - Last Transmission",
};
inline constexpr const char* const playlist_artists[] = {
    "musicdisk", "musicdisk", "musicdisk", "musicdisk", "musicdisk", "musicdisk",
};
// The disk as a whole: the album of every track.
inline constexpr const char disk_title[] = "QIB - Spindlewhirl!";

static_assert(sizeof playlist_titles / sizeof playlist_titles[0] == playlist_count,
              "one title per track");
static_assert(sizeof playlist_artists / sizeof playlist_artists[0] == playlist_count,
              "one artist per track");

}  // namespace musicdisk

#endif
