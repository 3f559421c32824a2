// BASS_ChannelGetData: a channel's audio handed to the caller is what the
// mixer would have sent to the output, and the call keeps to its limits.
#include "platform/audio/bass_decode.h"
#include "tests/platform/audio/fixtures.h"
#include "tests/platform/audio/support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace {

// Compares two routes for the same audio: one channel is read out through BASS_ChannelGetData, and
// a second, loaded from the same bytes, is played through the mixer. Samples must agree within one
// 16-bit step, and the output must be silent after the channel's end. A second test walks through
// the refusals, each of which returns all ones and sets an error code. Both use the dummy driver,
// and each BASS_Init is paired with a BASS_Free.
constexpr int RATE = 44100;

// Streams and modules have separate loaders and play calls, but either handle works with
// BASS_ChannelGetData.
DWORD load(const fixtures::Bytes& bytes, bool module) {
  DWORD size = static_cast<DWORD>(bytes.size());
  return module ? BASS_MusicLoad(1, bytes.data(), 0, size, 0)
                : BASS_StreamCreateFile(1, bytes.data(), 0, size, 0);
}

void play(DWORD h, bool module) {
  if (module)
    BASS_MusicPlay(h);
  else
    BASS_StreamPlay(h, 1, 0);
}

// Everything the channel gives, read in odd-sized pieces.
std::vector<float> decode_all(DWORD h) {
  // 777 stereo frames, or 6216 bytes, is an odd size, so reads are unlikely to line up with the
  // layer's own blocks.
  std::vector<float> all, piece(2 * 777);
  for (;;) {
    DWORD got =
        BASS_ChannelGetData(h, piece.data(), DWORD(piece.size() * sizeof(float)) | BASS_DATA_FLOAT);
    EXPECT_NE(got, ~DWORD(0)) << BASS_ErrorGetCode();
    // Zero is the end and all ones an error. EXPECT_NE does not leave the loop, so without this
    // test the error value would be used as a byte count, far past the end of the piece.
    if (got == 0 || got == ~DWORD(0)) break;
    all.insert(all.end(), piece.begin(), piece.begin() + got / sizeof(float));
  }
  return all;
}

TEST(AudioDecode, GivesWhatTheMixerPlaysForStreamsAndModules) {
  support::use_driver("dummy");
  std::vector<float> sine48k = fixtures::sine(48000, 2, 48000 / 2, 997, 0.5);
  std::vector<float> mono = fixtures::sine(22050, 1, 22050 / 2, 440, 0.5);
  const struct {
    const char* what;
    fixtures::Bytes bytes;
    bool module;
  } cases[] = {
      {"stereo stream at 48 kHz, resampled",
       fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, sine48k), false},
      {"mono stream at 22 kHz",
       fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, mono), false},
      {"XM module", fixtures::make_xm(4, 40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(BASS_Init(-1, RATE, 0, nullptr)) << BASS_ErrorGetCode();
    DWORD decoded = load(c.bytes, c.module);
    ASSERT_NE(decoded, 0u);
    std::vector<float> mine = decode_all(decoded);
    BASS_ChannelSetSync(decoded, BASS_SYNC_END, 0, support::record_end, 0);
    float none[2];
    EXPECT_EQ(BASS_ChannelGetData(decoded, none, sizeof none | BASS_DATA_FLOAT), 0u)
        << "past its end";

    // A fresh channel is needed, as the first one has already been read to its end.
    DWORD played = load(c.bytes, c.module);
    play(played, c.module);
    // Output is stereo even for the mono file, so two samples make a frame. The extra 4096 frames
    // rendered are there to check for silence after the end.
    size_t frames = mine.size() / 2;
    std::vector<int16_t> mixed = support::render(static_cast<int>(frames) + 4096);
    ASSERT_TRUE(BASS_Free());

    double seconds = double(frames) / RATE;
    // The module's 40 rows last 0.4 s, and the layer's fade-out follows.
    EXPECT_NEAR(seconds, 0.5, 0.03);
    for (size_t i = 0; i < mine.size(); i++) {
      // Decoded floats may pass full scale, while 16-bit output cannot: 1.2 is held at 1.0 and
      // compared as 32767. The tolerance of 1 covers rounding, as 0.5 becomes 16383.5.
      float v = std::fmin(1.0f, std::fmax(-1.0f, mine[i]));
      ASSERT_NEAR(v * 32767.0f, mixed[i], 1.0f) << "sample " << i;
    }
    for (size_t i = mine.size(); i < mixed.size(); i++) ASSERT_EQ(mixed[i], 0) << "sample " << i;
  }
  EXPECT_TRUE(support::end_calls.empty()) << "decoding to its end fires no sync";
}

// The order matters: the first call has to come before BASS_Init to get the init error, and the
// same handle is refused first for lacking the float flag and later because it is playing.
TEST(AudioDecode, RefusesWhatItCannotServe) {
  support::use_driver("dummy");
  float buffer[64];
  EXPECT_EQ(BASS_ChannelGetData(1, buffer, sizeof buffer | BASS_DATA_FLOAT), ~DWORD(0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  ASSERT_TRUE(BASS_Init(-1, RATE, 0, nullptr));
  fixtures::Bytes song = fixtures::make_xm(2, 20);
  DWORD h = load(song, true);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), ~DWORD(0)) << "only floats";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(BASS_ChannelGetData(h + 1, buffer, sizeof buffer | BASS_DATA_FLOAT), ~DWORD(0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  BASS_MusicPlay(h);
  EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer | BASS_DATA_FLOAT), ~DWORD(0))
      << "a playing channel's audio belongs to the output";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  BASS_Free();
}

}  // namespace
