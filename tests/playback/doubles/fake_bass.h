// fake_bass.h - an audio library for tests: keeps channels and their syncs,
// logs every call in order, and checks that a stream's bytes are still
// readable (and unchanged) whenever it touches them.
#ifndef TESTS_PLAYBACK_DOUBLES_FAKE_BASS_H
#define TESTS_PLAYBACK_DOUBLES_FAKE_BASS_H

#include <string>
#include <vector>

#include "platform/audio/bass.h"

namespace fake_bass {

void reset();
// Every call so far, e.g. "Init -1 44100 32", "StreamCreateFile <content>",
// "MusicLoad <content>", "SetSync 3 2", "StreamPlay 3 1 0", "ChannelPause 3",
// "ChannelPlay 3 0", "StreamFree 3".
std::vector<std::string> calls();
// Calls whose text starts with `prefix`.
int count_calls(const std::string& prefix);

// Knobs: BASS_Init fails; loads fail with `code` (0: loads succeed).
void set_init_fails(bool fails);
void set_load_error(int code);

// BASS_ChannelGetLength: a channel lasts one second per byte it was loaded
// from (reads like this one are not in calls()).
// What the channel was loaded from, "" for an unknown handle.
std::string content_of(DWORD handle);
int live_channel_count();
// Bytes of a stream that changed while the stream was open (0 when none did).
int damaged_stream_count();
// Runs the channel's end-of-track sync in the calling thread, as the
// library's own sync thread would. Does nothing for a channel without one.
void end_channel(DWORD handle);

}  // namespace fake_bass

#endif
