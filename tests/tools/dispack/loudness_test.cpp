// Loudness as dispack check measures it: EBU R 128 test signals through the
// audio layer, and the findings an author reads.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>

#include "tests/platform/audio/fixtures.h"
#include "tools/dispack/loudness.h"

namespace {

using dispack::Loudness;

double from_db(double db) { return std::pow(10.0, db / 20.0); }

// A 1 kHz sine, the same on every side, measured as the player plays it.
Loudness measure_sine(int rate, int channels, double dbfs, double seconds) {
  std::vector<float> pcm =
      fixtures::sine(rate, channels, static_cast<int>(seconds * rate), 1000, from_db(dbfs));
  fixtures::Bytes wav =
      fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, pcm);
  Loudness l;
  l.lufs = 99;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!BASS_Init(-1, dispack::PLAYER_OUTPUT_RATE, 0, nullptr)) {
    ADD_FAILURE() << "BASS_Init: " << BASS_ErrorGetCode();
    return l;
  }
  HSTREAM h = BASS_StreamCreateFile(1, wav.data(), 0, static_cast<DWORD>(wav.size()), 0);
  EXPECT_NE(h, 0u);
  std::string error;
  uint64_t heard = 0;
  EXPECT_TRUE(dispack::measure_channel(h, l, error, [&](uint64_t frames) {
    EXPECT_GT(frames, heard);
    heard = frames;
  })) << error;
  EXPECT_EQ(heard, static_cast<uint64_t>(l.seconds * dispack::PLAYER_OUTPUT_RATE + 0.5));
  BASS_Free();
  return l;
}

// EBU Tech 3341's first case (stereo, 1 kHz, -23 dBFS reads -23.0 LUFS), at
// the output's rate, at one the layer resamples from, and in mono, which the
// player sends to both sides alike.
TEST(Loudness, TheEbuSineReadsMinus23Lufs) {
  const struct {
    int rate, channels;
    double dbfs, lufs;
  } cases[] = {
      {44100, 2, -23, -23}, {48000, 2, -23, -23}, {44100, 1, -23, -23},
      {44100, 2, -33, -33}, {44100, 2, -17, -17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s), " +
                 std::to_string(c.dbfs) + " dBFS");
    Loudness l = measure_sine(c.rate, c.channels, c.dbfs, 20);
    EXPECT_NEAR(l.lufs, c.lufs, 0.1);
    EXPECT_EQ(dispack::lufs_text(l.lufs), dispack::lufs_text(c.lufs));
    EXPECT_NEAR(l.true_peak, c.dbfs, 0.3);
    EXPECT_NEAR(l.seconds, 20, 0.01);
  }
}

TEST(Loudness, SilenceAndTheWrittenForms) {
  Loudness quiet = measure_sine(44100, 2, -200, 2);
  EXPECT_TRUE(std::isinf(quiet.lufs));
  EXPECT_EQ(dispack::lufs_text(quiet.lufs), "-inf LUFS");
  EXPECT_EQ(dispack::dbtp_text(-HUGE_VAL), "-inf dBTP");
  EXPECT_EQ(dispack::lufs_text(-23.04), "-23.0 LUFS");
  EXPECT_EQ(dispack::dbtp_text(-1.46), "-1.5 dBTP");
  EXPECT_EQ(dispack::dbtp_text(0.3), "0.3 dBTP");
}

TEST(Loudness, MedianOfTheTracksThatHaveOne) {
  EXPECT_DOUBLE_EQ(dispack::median_loudness({-20, -30, -23}), -23);
  EXPECT_DOUBLE_EQ(dispack::median_loudness({-20, -30, -24, -22}), -23);
  EXPECT_DOUBLE_EQ(dispack::median_loudness({-20, -HUGE_VAL, -22}), -21);
  EXPECT_TRUE(std::isinf(dispack::median_loudness({-HUGE_VAL})));
  EXPECT_TRUE(std::isinf(dispack::median_loudness({})));
}

TEST(Loudness, FindingsAtTheirLimits) {
  const struct {
    double lufs, peak, median;
    const char* says;
  } cases[] = {
      {-23, -3, -23, ""},
      {-20, -1, -23, ""},  // 3 LU off and -1 dBTP are still fine
      {-26, -3, -23, ""},
      {-19.9, -3, -23, "3.1 LU louder than the disk's median"},
      {-29, -3, -23, "6.0 LU quieter than the disk's median"},
      {-23, -0.9, -23, "true peak above -1.0 dBTP"},
      {-17, 0.5, -23, "6.0 LU louder than the disk's median; true peak above -1.0 dBTP"},
      {-HUGE_VAL, -HUGE_VAL, -23, "silent (or too short to measure)"},
      {-23, -3, -HUGE_VAL, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dispack::loudness_findings(Loudness{c.lufs, c.peak, 1}, c.median), c.says)
        << c.lufs << " LUFS, " << c.peak << " dBTP, median " << c.median;
}

}  // namespace
