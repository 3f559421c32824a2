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
#ifndef PLAYBACK_PLAYBACK_H
#define PLAYBACK_PLAYBACK_H

#include <cstdint>

#include "playback/track_loader.h"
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

// What the listener hears, as desktops' media controls name it. Stopped until
// the first play_track; every track change plays the new track.
enum PlayStatus { PLAY_STATUS_PLAYING, PLAY_STATUS_PAUSED, PLAY_STATUS_STOPPED };

// Pause: the current track falls silent where it is. Resume: a paused track
// goes on from there, a stopped one starts again from its beginning. Stop:
// silent, and the next resume starts the track from its beginning. Each is
// serialised with the track changes and does nothing after playback_shutdown.
void pause_track();
void resume_track();
void stop_track();
PlayStatus play_status();
// Index of the current track; reads a copy, so any thread may ask.
int current_track();
// The current track's playing time in microseconds, -1 when it is unknown
// (no channel); a copy like current_track.
int64_t current_track_length_us();
// Called after every track change and every change of status, on the thread
// that made it (the user-interface thread, or the audio library's sync thread
// for a track's end) and inside the change: it must return at once and must
// not call into playback. Null for none.
void set_playback_listener(void (*listener)());

// True for the tracker-module extensions (".xm", ".mod", ".it", ".s3m", ".mo3",
// exact and case-sensitive, counted from the name's first dot).
bool is_module_name(const char* name);

// The end-of-track sync procedure; its four values are ignored.
void on_track_end(HSYNC sync, DWORD channel, DWORD data, DWORD user);

}  // namespace musicdisk

#endif
