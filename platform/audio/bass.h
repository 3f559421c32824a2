// bass.h - the audio library the player calls, on SDL2 audio, libopenmpt,
// libsndfile and libsamplerate.
//
// Only the functions the player needs exist. Every argument is passed exactly
// as the player passes it; values that the player does not vary (device, flags)
// are accepted and otherwise ignored.
//
// Threads: every function may be called from any thread, including from inside
// a sync procedure. Sync procedures run on one thread owned by this layer, never
// on the audio device's callback thread and never while this layer holds a lock.
// A sync procedure that has started when its channel is freed from another
// thread still runs to its end; none starts after the free has returned.
// BASS_Init and BASS_Free are not meant to race each other: a call that finds
// the other one half-way fails (BASS_ERROR_ALREADY, BASS_ERROR_INIT).
//
// Output: 16-bit stereo through SDL2's audio. Streams at another channel count
// go through SDL's channel conversion, at another rate through libsamplerate
// ("medium", or what SDL_AUDIO_RESAMPLING_MODE in the environment asks for,
// read by BASS_Init); SDL picks its own resampler when its audio subsystem
// first starts, so nothing else in the process should start SDL audio before
// BASS_Init.
//
// Errors: a failing call returns 0 and records a code for the calling thread,
// which BASS_ErrorGetCode returns (BASS_OK after a call that succeeded).
#ifndef PLATFORM_AUDIO_BASS_H
#define PLATFORM_AUDIO_BASS_H

#include <cstdint>

typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
typedef DWORD HMUSIC;   // a module channel
typedef DWORD HSTREAM;  // a stream channel
typedef DWORD HSYNC;
typedef void* HWND_BASS_OWNER;  // the owner window of BASS_Init; unused here

// Error codes of this layer.
enum : int {
  BASS_OK = 0,
  BASS_ERROR_MEM = 1,        // out of memory
  BASS_ERROR_INIT = 8,       // BASS_Init has not succeeded (or BASS_Free was called)
  BASS_ERROR_ALREADY = 14,   // BASS_Init called twice
  BASS_ERROR_HANDLE = 5,     // not a live channel of the right kind
  BASS_ERROR_ILLPARAM = 20,  // an argument that cannot be used (no bytes, not from
                             // memory, a sync type other than BASS_SYNC_END)
  BASS_ERROR_FORMAT = 41,    // the bytes are not a module/stream this layer can
                             // decode, or their length is 0
  BASS_ERROR_DEVICE = 23,    // no audio output device could be opened
  BASS_ERROR_NOPLAY = 24,    // BASS_ChannelPause on a channel that is not playing
  BASS_ERROR_UNKNOWN = -1,
};

// Sync types.
enum : DWORD { BASS_SYNC_END = 2 };

// Position modes.
enum : DWORD { BASS_POS_BYTE = 0 };

// The procedure called when a channel with a BASS_SYNC_END sync has played to its
// end: the sync's handle, the channel, 0, and the user value given at set-up.
// Called once per end (again only after the channel was restarted).
typedef void SYNCPROC(HSYNC handle, DWORD channel, DWORD data, DWORD user);

// Opens the default output at `freq` Hz (0 means 44100), stereo, paused until
// BASS_Start. Returns nonzero on success; BASS_ERROR_DEVICE when no output can
// be opened. `device` -1 means the default device; `flags` and `win` are ignored.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND_BASS_OWNER win);
// Starts (resumes) output. Returns nonzero when the output runs.
BOOL BASS_Start();
// Stops output, frees every channel with its syncs and stops every thread of
// this layer. Waits for a sync procedure that is running to return first, so
// it must not be called while holding a lock that such a procedure takes.
// Called from inside a sync procedure it returns at once; the sync thread then
// ends as soon as that procedure returns.
BOOL BASS_Free();

// Loads a whole tracker module (xm, mod, it, s3m, mo3) from memory; the bytes
// are not needed after the call returns. `mem` must be nonzero; `length` is the
// byte count and must not be 0 (a decoder given no length could be led past
// the end of the buffer by a crafted module). The bytes start at `offset`.
// The module plays once to its end, then fades out briefly.
HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags);
// Opens a stream (Ogg Vorbis/Opus, FLAC, WAV, MP3...) on bytes in memory, which
// are read in place and must stay valid until BASS_StreamFree. It decodes one
// block at a time while it plays. A truncated file plays up to where it breaks.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags);

// Sets a sync on a channel; only BASS_SYNC_END is supported. Returns the sync's
// handle, or 0.
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, DWORD user);

// Starts a module; one that has played to its end starts again from the top.
BOOL BASS_MusicPlay(HMUSIC handle);
// `flush` restarts the stream from its beginning when nonzero; `flags` ignored.
BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags);
// Plays a module or a stream. With `restart` nonzero it starts from the
// beginning; otherwise a paused channel resumes where it stopped, one that has
// played to its end starts again from the top, and a playing one goes on.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
// Pauses a playing channel where it is: it is silent, and BASS_ChannelPlay
// without restart continues from the same frame. BASS_ERROR_NOPLAY when the
// channel is not playing (never started, paused already, or at its end).
BOOL BASS_ChannelPause(DWORD handle);

// Frees a channel and its syncs; no sync of it fires afterwards.
BOOL BASS_MusicFree(HMUSIC handle);
BOOL BASS_StreamFree(HSTREAM handle);

// The channel's whole length in bytes of the output (16-bit stereo at the
// output rate): a module played once through, a stream to its end. Only
// BASS_POS_BYTE is supported. Returns (QWORD)-1 on failure.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
// A byte position of the channel's output in seconds; negative on failure.
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD position);

// The code of the calling thread's last failure (BASS_OK when the last call
// succeeded).
int BASS_ErrorGetCode();

#endif
