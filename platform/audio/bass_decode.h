// bass_decode.h - a channel's audio without playing it, for tools that
// measure what the player would play (dispack check's loudness table).
//
// BASS_ChannelGetData fills `buffer` with the next `length` bytes of a
// channel's output, rendered exactly as the mixer renders that channel: the
// same decoder, channel conversion and resampler, interleaved stereo at the
// rate given to BASS_Init, as 32-bit floats (BASS_DATA_FLOAT, the only form
// supported) before the mixer clips its sum to 16 bits. `length` counts
// bytes and is rounded down to whole frames. Returns the bytes written:
// fewer than asked at the channel's end, 0 after it; (DWORD)-1 on failure
// (BASS_ERROR_INIT, BASS_ERROR_HANDLE, or BASS_ERROR_ILLPARAM without
// BASS_DATA_FLOAT or for a channel that is playing, whose audio the output
// takes). Reaching the end fires no sync.
#ifndef PLATFORM_AUDIO_BASS_DECODE_H
#define PLATFORM_AUDIO_BASS_DECODE_H

#include "platform/audio/bass.h"

enum : DWORD { BASS_DATA_FLOAT = 0x40000000 };

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

#endif
