// playback.h - the playlist on the audio library: one open track at a time,
// previous/next with wrap-around, and the move to the next track when the
// current one has played to its end.
//
// Threads: the user-interface thread calls everything here; the audio
// library calls on_track_end on its own sync thread. Track changes and
// shutdown are serialised by one lock held for a whole change. The sync
// thread never waits for that lock: it leaves the end-of-track event behind,
// and whoever holds the lock carries it out before letting go. Once
// playback_shutdown has begun, no track change starts.
#ifndef MUSICDISK_PLAYBACK_H
#define MUSICDISK_PLAYBACK_H

#include <cstdint>

#include "musicdisk/track_loader.h"
#include "platform/audio/bass.h"

namespace musicdisk {

struct PlaybackState {
  const char* const* playlist;  // not copied; outlives playback
  int32_t track_count;
  int32_t track_index;
  int32_t is_module;        // 1: tracker module, 0: stream
  HMUSIC music_handle;      // 0 for none
  HSTREAM stream_handle;    // 0 for none
  LoadedFile* stream_file;  // a stream's bytes, read in place until its channel is freed
};

// Opens the output, remembers the playlist and loads track 0 without playing
// it. Returns 1, or 0 when `playlist` is null or the output cannot be opened.
int playback_init(const char* const* playlist, int count);
// Starts the output and the current track, if it has a channel.
void play_track();
void next_track();
void previous_track();
// Closes the current track and the audio library. Nothing plays afterwards.
void playback_shutdown();

// True for the tracker-module extensions (".xm", ".mod", ".it", ".s3m", ".mo3",
// exact and case-sensitive, counted from the name's first dot).
bool is_module_name(const char* name);

// The end-of-track sync procedure; its four values are ignored.
void on_track_end(HSYNC sync, DWORD channel, DWORD data, DWORD user);

}  // namespace musicdisk

#endif
