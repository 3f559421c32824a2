// What reaches the output device: SDL's disk driver writes the raw samples the
// layer hands it to a file.
#include "tests/platform/audio/fixtures.h"
#include "tests/platform/audio/support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

constexpr int RATE = 44100;

// Reads the whole file as 16-bit samples in the machine's own byte order. A file that cannot be
// opened gives an empty vector, which the size check in the test then reports.
std::vector<int16_t> read_samples(const std::string& path) {
  std::vector<int16_t> samples;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  int16_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0)
    samples.insert(samples.end(), buffer, buffer + n);
  std::fclose(f);
  return samples;
}

TEST(AudioOutput, TheDeviceGetsEveryFrameOfAStreamAt44100HzStereo) {
  // The process id keeps test runs going on at the same time from writing to the same file.
  std::string path = testing::TempDir() + "bass_output_test." + std::to_string(getpid()) + ".raw";
  std::remove(path.c_str());
  support::use_driver("disk");
  // Has to be set before BASS_Init, since SDL looks it up when it opens the disk device.
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  support::reset_ends();

  const int frames = RATE / 5;
  std::vector<float> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; i++) {
    // A cosine starts at 0.5, not at zero, so the first non-zero sample in the file is the first
    // of the stream. The constant right side would show swapped channels.
    pcm[2 * i] = static_cast<float>(0.5 * std::cos(2 * M_PI * 440 * i / RATE));
    pcm[2 * i + 1] = -0.25f;
  }
  fixtures::Bytes wav = fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, RATE, 2, pcm);

  ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr)) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_Start());
  HSTREAM h = BASS_StreamCreateFile(1, wav.data(), 0, static_cast<DWORD>(wav.size()), 0);
  ASSERT_NE(h, 0u);
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, support::record_end, 0);
  BASS_StreamPlay(h, 1, 0);
  ASSERT_TRUE(support::wait_for_ends(1));
  // Closing the device before reading makes sure that the file is complete.
  ASSERT_TRUE(BASS_Free());

  std::vector<int16_t> out = read_samples(path);
  // The device may write silence before the stream is started; skip it.
  size_t start = 0;
  while (start < out.size() && out[start] == 0) start++;
  ASSERT_EQ(start % 2, 0u) << "the stream starts on a left sample";
  ASSERT_GE(out.size(), start + pcm.size());
  for (size_t i = 0; i < pcm.size(); i++)
    ASSERT_EQ(out[start + i], static_cast<int16_t>(pcm[i] * 32767.0f)) << "sample " << i;
  for (size_t i = start + pcm.size(); i < out.size(); i++)
    ASSERT_EQ(out[i], 0) << "after the end, sample " << i;
  std::remove(path.c_str());
}

}  // namespace
