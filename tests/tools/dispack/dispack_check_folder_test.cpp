// dispack check DIR, run as the built binary on disk folders made at test
// time: the loudness table, its warnings and --strict, a track that does not
// play, and a manifest fault.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/rar/support/reader_support.h"
#include "tests/platform/audio/fixtures.h"
#include "tests/tools/dispack/dispack_runner.h"

namespace {

using namespace reader_test;

using Result = dispack_runner::Outcome;

class CheckFolder : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_.path("disk/music")); }
  Result run(const std::vector<std::string>& args) {
    return dispack_runner::run(dir_.root(), args);
  }
  // A 1 kHz stereo sine of `seconds` at `dbfs`, as a WAV stream in the folder.
  void sine(const std::string& file, double dbfs, double seconds = 5) {
    std::vector<float> pcm = fixtures::sine(44100, 2, static_cast<int>(seconds * 44100), 1000,
                                            std::pow(10.0, dbfs / 20));
    write_file(dir_.path("disk/" + file),
               fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, pcm));
  }
  void manifest(const std::string& text) {
    write_file(dir_.path("disk/disk.toml"), bytes_of(text));
  }
  TempDir dir_;
};

void expect_lines(const Result& r, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << "no '" << line << "' in\n" << r.out << r.err;
}

const char THREE_TRACKS[] = R"(id = "levels"
title = "Levels für alle"
[[tracks]]
file = "music/one.wav"
[[tracks]]
file = "music/two.wav"
name = "zwei.wav"
[[tracks]]
file = "music/three.wav"
)";

TEST_F(CheckFolder, ATrackSixDecibelsLouderIsFlaggedAndStrictFailsOnIt) {
  sine("music/one.wav", -23);
  sine("music/two.wav", -17);
  sine("music/three.wav", -23.5, 3);
  manifest(THREE_TRACKS);
  Result r = run({"check", dir_.path("disk")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_lines(r, {"disk: Levels für alle (levels 1.0), 3 tracks\n",
                   " 1  one.wav                  stream      5.0 s  -23.0 LUFS   -23.0 dBTP\n",
                   " 2  zwei.wav                 stream      5.0 s  -17.0 LUFS   -17.0 dBTP  "
                   "warning: 6.0 LU louder than the disk's median\n",
                   " 3  three.wav                stream      3.0 s  -23.5 LUFS   -23.5 dBTP\n",
                   "median: -23.0 LUFS\n",
                   "verdict: this disk plays: all 3 tracks load; 1 "
                   "loudness warning\n"});
  EXPECT_EQ(r.err, "") << "no progress where standard error is no terminal";

  Result strict = run({"check", "--strict", dir_.path("disk")});
  EXPECT_EQ(strict.status, 1) << strict.out;
  expect_lines(strict, {"1 loudness warning, which --strict counts as failures"});

  sine("music/two.wav", -23.2);
  Result even = run({"check", "--strict", dir_.path("disk")});
  EXPECT_EQ(even.status, 0) << even.out;
  expect_lines(even, {"verdict: this disk plays: all 3 tracks load, their loudness is even"});
}

TEST_F(CheckFolder, ATrackThatDoesNotPlayOrAFaultFailsTheCheck) {
  sine("music/one.wav", -23);
  sine("music/two.wav", -23);
  write_file(dir_.path("disk/music/three.wav"), bytes_of("RIFF, but nothing after it"));
  manifest(THREE_TRACKS);
  Result r = run({"check", dir_.path("disk")});
  EXPECT_EQ(r.status, 1) << r.out;
  expect_lines(r, {" 3  three.wav                FAILED  the audio library refuses it as a stream",
                   "1 of 3 tracks fail"});

  sine("music/three.wav", -23);
  manifest(std::string(THREE_TRACKS) + "title = \"Three\"\nartst = \"Ada\"\n");
  r = run({"check", dir_.path("disk")});
  EXPECT_EQ(r.status, 1) << r.out;
  expect_lines(r, {"fault: " + dir_.path("disk/disk.toml") + ":11: unknown key 'artst'",
                   "verdict: this disk does not play as it should: 1 fault in its manifest, 0 of "
                   "3 tracks fail"});

  std::filesystem::remove(dir_.path("disk/disk.toml"));
  r = run({"check", dir_.path("disk")});
  EXPECT_EQ(r.status, 1) << r.out;
  expect_lines(r, {"fault: " + dir_.path("disk/disk.toml") + ": cannot be read",
                   "is not a disk yet: 1 fault in its manifest"});

  EXPECT_EQ(run({"check", "-p", "x", dir_.path("disk")}).status, 2);
  EXPECT_EQ(run({"check", "--strict", dir_.path("disk/music/one.wav")}).status, 2);
}

}  // namespace
