// demodisk-generate OUTPUT_DIR
//
// Renders the demo disk's six tracks into OUTPUT_DIR under their playlist
// names: five Ogg Vorbis streams from the sequencer and one XM module.
// The output depends on nothing but this program: two runs give the same
// bytes. Tracks render in parallel, one thread per core.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ogg_writer.h"
#include "siner.h"
#include "songs.h"

namespace {

constexpr float kVorbisQuality = 0.4f;  // about 110 to 128 kbit/s on this music
constexpr const char* kArtist = "musicdisk";

struct Track {
  const char* name;
  std::function<sequencer::Song()> song;  // empty for the module
};

const Track kTracks[] = {
    {"qib-robot2.ogg", songs::boot_sequence},   {"qib-siner.xm", nullptr},
    {"qib-robot1.ogg", songs::tin_heart},       {"qib-robot3.ogg", songs::servo_shuffle},
    {"qib-robot4.ogg", songs::circuit_lullaby}, {"qib-robot47.ogg", songs::last_transmission},
};
constexpr int kTrackCount = static_cast<int>(sizeof kTracks / sizeof kTracks[0]);

// Writes beside the target and renames, so a crash never leaves a
// truncated track that looks finished.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string partial = path + ".part";
  FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::remove(partial.c_str());
    return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

// Makes one track's bytes; an empty result with `error` set on failure.
std::vector<uint8_t> make_track(int index, std::string& error) {
  const Track& track = kTracks[index];
  if (!track.song) {
    xm_writer::Module module;
    if (!siner::make_module(module, error)) return {};
    return xm_writer::write_xm(module);
  }
  const sequencer::Song song = track.song();
  const std::vector<float> pcm = sequencer::render(song, error);
  if (pcm.empty()) {
    error = song.title + ": " + error;
    return {};
  }
  std::vector<uint8_t> ogg =
      ogg_writer::encode_vorbis(pcm, synth::kSampleRate, kVorbisQuality,
                                0x4D440000u + static_cast<uint32_t>(index), song.title, kArtist);
  if (ogg.empty()) error = song.title + ": the Vorbis encoder refused the settings";
  return ogg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> errors(kTrackCount);
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next++) < kTrackCount;) {
      const std::vector<uint8_t> bytes = make_track(i, errors[static_cast<size_t>(i)]);
      const std::string path = dir + "/" + kTracks[i].name;
      if (!bytes.empty() && !write_file(path, bytes))
        errors[static_cast<size_t>(i)] = "cannot write " + path;
    }
  };
  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 6u));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < cores; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();

  int status = 0;
  for (const std::string& e : errors) {
    if (e.empty()) continue;
    std::fprintf(stderr, "demodisk-generate: %s\n", e.c_str());
    status = 1;
  }
  return status;
}
