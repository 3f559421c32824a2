// fixtures.h - small audio files that the audio layer's tests and benchmarks
// build in memory: one tiny song per tracker format and short streams.
#ifndef TESTS_PLATFORM_AUDIO_FIXTURES_H
#define TESTS_PLATFORM_AUDIO_FIXTURES_H

#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// Tracker songs: every channel strikes one looped square-wave sample on row 0
// and the song ends after `rows` rows at 100 rows a second. MOD, S3M and IT
// have 4 channels and at most 64 rows (IT at least 32); XM takes 2 to 32
// channels and up to 256 rows.
Bytes make_mod(int rows);
Bytes make_xm(int channels, int rows);
Bytes make_s3m(int rows);
Bytes make_it(int rows);

// `frames` frames of a sine of `hz`, the same in every channel, interleaved.
std::vector<float> sine(int rate, int channels, int frames, double hz, double amplitude);

// Ogg Vorbis from libvorbisenc.
Bytes make_ogg_vorbis(int rate, int channels, const std::vector<float>& interleaved);

// Any format libsndfile writes (e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT); empty
// when this libsndfile cannot write it.
Bytes make_sndfile(int format, int rate, int channels, const std::vector<float>& interleaved);

}  // namespace fixtures

#endif
