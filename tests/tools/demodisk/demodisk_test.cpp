// The demo disk as the build left it: the archive passes dispack's test and
// delivers the six tracks through the player's own reader; each Ogg decodes
// to 44.1 kHz stereo music of the right length with no gaps and no clipping;
// the XM loads with the expected layout; and the generator repeats itself.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>
#include <vector>

#include "playback/playlist.h"

#include "rar/reader/member_extraction.h"

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 44100;
constexpr double SHORTEST = 60.0, LONGEST = 150.0;
constexpr double LONGEST_GAP = 2.0;  // seconds of silence allowed inside a track
constexpr short SILENCE = 33;        // about -60 dBFS
constexpr int CLIPPING_RUN = 3;      // consecutive full-scale samples that count as clipping
constexpr int SINER_CHANNELS = 8, SINER_INSTRUMENTS = 7;

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Pcm {
  int rate = 0, channels = 0;
  std::vector<short> samples;  // interleaved
  // samples counts every channel, so 88200 stereo samples at 44100 Hz are one second. Zero
  // channels marks a failed decode and gives 0 instead of a division by zero.
  double seconds() const { return channels ? double(samples.size()) / channels / rate : 0; }
};

// libsndfile reading from memory.
struct MemoryFile {
  // Borrowed: the bytes must outlive the SNDFILE that reads through this.
  const Bytes* bytes;
  sf_count_t pos = 0;
};
sf_count_t mem_length(void* user) {
  return sf_count_t(static_cast<MemoryFile*>(user)->bytes->size());
}
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : mem_length(user);
  // Clamping keeps pos between 0 and the length, which mem_read relies on. Seeking -10 from the
  // end of 100 bytes lands on 90; seeking past the end lands on 100.
  f->pos = std::clamp<sf_count_t>(base + offset, 0, mem_length(user));
  return f->pos;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // Near the end this gives fewer bytes than asked, then 0. It cannot go negative because pos
  // never passes the length.
  const sf_count_t n = std::min(count, mem_length(user) - f->pos);
  std::memcpy(out, f->bytes->data() + f->pos, size_t(n));
  f->pos += n;
  return n;
}
// Fills the write slot of SF_VIRTUAL_IO; the file is opened for reading only.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Bytes that libsndfile cannot open give a Pcm with no channels and no samples.
Pcm decode_ogg(const Bytes& bytes) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  MemoryFile file{&bytes};
  SF_INFO info{};
  Pcm pcm;
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sf) return pcm;
  pcm.rate = info.samplerate;
  pcm.channels = info.channels;
  pcm.samples.resize(size_t(info.frames) * size_t(info.channels));
  // First sized from the frame count in the file's info, then cut to what was really decoded.
  // sf_read_short counts single samples, not frames, so its result is the new size.
  pcm.samples.resize(size_t(sf_read_short(sf, pcm.samples.data(), sf_count_t(pcm.samples.size()))));
  sf_close(sf);
  return pcm;
}

// Plays from the module's current position to its end and leaves it there, hence the non-const
// reference.
Pcm render_module(openmpt::module& module) {
  Pcm pcm;
  pcm.rate = RATE;
  pcm.channels = 2;
  std::vector<short> block(4096 * 2);
  // A read of 0 frames ends the song. The last block may be short, so only frames * 2 samples are
  // kept.
  while (size_t frames = module.read_interleaved_stereo(RATE, 4096, block.data()))
    pcm.samples.insert(pcm.samples.end(), block.begin(), block.begin() + long(frames * 2));
  return pcm;
}

// Longest stretch of silence between the first and the last audible frame.
double longest_inner_gap(const Pcm& pcm) {
  const size_t frames = pcm.samples.size() / size_t(pcm.channels);
  // A frame is loud if any one channel exceeds SILENCE, so a part panned hard to one side is no
  // gap.
  auto loud = [&](size_t f) {
    for (int c = 0; c < pcm.channels; ++c)
      if (std::abs(pcm.samples[f * size_t(pcm.channels) + size_t(c)]) > SILENCE) return true;
    return false;
  };
  size_t longest = 0, run = 0;
  bool started = false;
  for (size_t f = 0; f < frames; ++f) {
    if (loud(f)) {
      // A run counts only once a loud frame closes it, so silence at the end is left out, and
      // started leaves out silence at the beginning. Loud at frames 10 and 16 with silence between
      // gives a run of 5.
      if (started) longest = std::max(longest, run);
      started = true;
      run = 0;
    } else {
      ++run;
    }
  }
  return double(longest) / pcm.rate;
}

int longest_full_scale_run(const Pcm& pcm) {
  int longest = 0;
  // Each channel is walked on its own, stepping over the others, so peaks in left and right at the
  // same moment do not add up to a run.
  for (int c = 0; c < pcm.channels; ++c) {
    int run = 0;
    for (size_t i = size_t(c); i < pcm.samples.size(); i += size_t(pcm.channels)) {
      const short s = pcm.samples[i];
      // Both signs count alike: 32767, 32767, -32768 is a run of 3, which the tests reject.
      run = (s >= 32767 || s <= -32767) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// The six tracks as the player gets them: from the archive through the
// player's reader. Loaded and decoded at most once per test process, and only when asked.
std::map<std::string, Bytes> load_tracks() {
  std::map<std::string, Bytes> tracks;
  for (const char* name : musicdisk::playlist_names) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The reader hands over a buffer that is freed here after copying. A member that cannot be
    // read gets no entry, so at() throws for it in the tests.
    if (rar::rar_get_member(&data, &size, name, DEMODISK_ARCHIVE, DEMODISK_PASSWORD)) {
      tracks[name].assign(data, data + size);
      std::free(data);
    }
  }
  return tracks;
}

const std::map<std::string, Bytes>& disk_tracks() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // in all tests.
  static const std::map<std::string, Bytes> tracks = load_tracks();
  return tracks;
}

const std::map<std::string, Pcm>& decoded_streams() {
  static const std::map<std::string, Pcm> decoded = [] {
    std::map<std::string, Pcm> pcm;
    // The extension check drops the XM module, which leaves the five streams the Ogg test expects.
    for (const auto& [name, bytes] : disk_tracks())
      if (fs::path(name).extension() == ".ogg") pcm[name] = decode_ogg(bytes);
    return pcm;
  }();
  return decoded;
}

TEST(DemoDisk, ArchiveIsAloneInItsFolderSmallNotSolidAndPassesDispackTest) {
  const fs::path archive = DEMODISK_ARCHIVE;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(archive.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"file_id.dis"});
  EXPECT_LT(fs::file_size(archive), 10u * 1024 * 1024);

  // Marker block (7 bytes), then the main header: CRC 2, type 1, flags 2.
  const Bytes bytes = read_file(archive);
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes[9], 0x73);
  // The flags follow marker, CRC and type, at 7 + 2 + 1 = 10; bit 0x08 of their low byte is the
  // solid mark.
  EXPECT_EQ(bytes[10] & 0x08, 0) << "archive is marked solid";

  // The command started by std::system inherits the variable. It is removed afterwards so that
  // later commands from this process do not see it.
  ASSERT_EQ(setenv("DISPACK_PASSWORD", DEMODISK_PASSWORD, 1), 0);
  const std::string command =
      std::string("\"") + DEMODISK_DISPACK + "\" test \"" + archive.string() + "\" > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  unsetenv("DISPACK_PASSWORD");
}

TEST(DemoDisk, ArchiveMembersAreTheGeneratedTracks) {
  for (const char* name : musicdisk::playlist_names)
    EXPECT_EQ(disk_tracks().at(name), read_file(fs::path(DEMODISK_TRACK_DIR) / name)) << name;
}

TEST(DemoDisk, OggTracksAreStereoMusicOfTheRightLengthWithoutGapsOrClipping) {
  // Without this count, tracks missing from the map would simply not be looped over and the test
  // would pass.
  ASSERT_EQ(decoded_streams().size(), 5u);
  for (const auto& [name, pcm] : decoded_streams()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(pcm.rate, RATE);
    // Must stop the test here: the gap search below divides by channels and rate.
    ASSERT_EQ(pcm.channels, 2);
    EXPECT_GE(pcm.seconds(), SHORTEST);
    EXPECT_LE(pcm.seconds(), LONGEST);
    EXPECT_LE(longest_inner_gap(pcm), LONGEST_GAP);
    EXPECT_LT(longest_full_scale_run(pcm), CLIPPING_RUN);
  }
}

TEST(DemoDisk, ModuleLoadsWithItsChannelsAndInstrumentsAndPlaysThroughWithoutGaps) {
  const Bytes& bytes = disk_tracks().at("qib-siner.xm");
  ASSERT_FALSE(bytes.empty());
  openmpt::module module(bytes);
  EXPECT_EQ(module.get_metadata("type"), "xm");
  EXPECT_EQ(module.get_num_channels(), SINER_CHANNELS);
  EXPECT_EQ(module.get_num_instruments(), SINER_INSTRUMENTS);
  EXPECT_GE(module.get_duration_seconds(), SHORTEST);
  EXPECT_LE(module.get_duration_seconds(), LONGEST);

  const Pcm pcm = render_module(module);
  // Rendering to the end must agree with the length libopenmpt computes, within a second.
  EXPECT_NEAR(pcm.seconds(), module.get_duration_seconds(), 1.0);
  EXPECT_LE(longest_inner_gap(pcm), LONGEST_GAP);
  EXPECT_LT(longest_full_scale_run(pcm), CLIPPING_RUN);
}

TEST(DemoDisk, GeneratorGivesTheSameBytesAgain) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("demodisk_again_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command =
      std::string("\"") + DEMODISK_GENERATOR + "\" \"" + dir.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Compared byte for byte, so a time stamp or an unseeded random value in the generator's output
  // would fail here.
  for (const char* name : musicdisk::playlist_names)
    EXPECT_EQ(read_file(dir / name), read_file(fs::path(DEMODISK_TRACK_DIR) / name)) << name;
  fs::remove_all(dir);
}

}  // namespace
