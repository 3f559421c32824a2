// demodisk-generate [--example] OUTPUT_DIR
//
// Renders the demo disk's six tracks into OUTPUT_DIR under the file names
// its manifest lists (tools/demodisk/disk/disk.toml): five Ogg Vorbis
// streams from the sequencer and one XM module. With --example, the three
// short tracks of the example disk (examples/sunrise) instead, the streams
// in OUTPUT_DIR/music, which must exist.
// The output depends on nothing but this program: two runs give the same
// bytes. Tracks render in parallel, one thread per core.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "ogg_writer.h"
#include "siner.h"
#include "songs.h"

namespace {

constexpr float VORBIS_QUALITY = 0.4f;  // about 110 to 128 kbit/s on this music
constexpr const char* ARTIST = "musicdisk";

// A track to render: its file name in the folder, the song behind it (none
// for the module), and how many seconds of it (0: the whole song).
using SongMaker = sequencer::Song (*)();
struct Plan {
  const char* name;
  SongMaker song;
  double seconds;
};

// The demo manifest's files, in its order (tools/demodisk/disk/disk.toml).
const std::vector<Plan> DEMO = {
    {"qib-robot2.ogg", songs::boot_sequence, 0},   {"qib-siner.xm", nullptr, 0},
    {"qib-robot1.ogg", songs::tin_heart, 0},       {"qib-robot3.ogg", songs::servo_shuffle, 0},
    {"qib-robot4.ogg", songs::circuit_lullaby, 0}, {"qib-robot47.ogg", songs::last_transmission, 0},
};
// The example disk's (examples/sunrise/disk.toml): short, so that it builds
// quickly.
const std::vector<Plan> EXAMPLE = {
    {"music/morgen.ogg", songs::tin_heart, 12},
    {"music/sinus.xm", nullptr, 0},
    {"music/abend.ogg", songs::circuit_lullaby, 12},
};

// The last second of a cut song fades out rather than stopping dead.
void cut(std::vector<float>& pcm, double seconds) {
  size_t frames = static_cast<size_t>(seconds * synth::SAMPLE_RATE);
  if (seconds <= 0 || frames * 2 >= pcm.size()) return;
  pcm.resize(frames * 2);
  size_t fade = std::min<size_t>(frames, synth::SAMPLE_RATE);
  for (size_t i = 0; i < fade; i++) {
    float gain = static_cast<float>(i) / static_cast<float>(fade);
    pcm[(frames - 1 - i) * 2] *= gain;
    pcm[(frames - 1 - i) * 2 + 1] *= gain;
  }
}

// Makes one track's bytes; an empty result with `error` set on failure.
std::vector<uint8_t> make_track(const Plan& plan, int index, std::string& error) {
  if (!plan.song) {
    xm_writer::Module module;
    if (!siner::make_module(module, error)) return {};
    return xm_writer::write_xm(module);
  }
  const sequencer::Song song = plan.song();
  std::vector<float> pcm = sequencer::render(song, error);
  if (pcm.empty()) {
    error = song.title + ": " + error;
    return {};
  }
  cut(pcm, plan.seconds);
  std::vector<uint8_t> ogg =
      ogg_writer::encode_vorbis(pcm, synth::SAMPLE_RATE, VORBIS_QUALITY,
                                0x4D440000u + static_cast<uint32_t>(index), song.title, ARTIST);
  if (ogg.empty()) error = song.title + ": the Vorbis encoder refused the settings";
  return ogg;
}

}  // namespace

int main(int argc, char** argv) {
  const bool example = argc == 3 && std::string(argv[1]) == "--example";
  if (argc != 2 && !example) {
    std::fprintf(stderr, "usage: %s [--example] OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[argc - 1];
  const std::vector<Plan>& plans = example ? EXAMPLE : DEMO;
  const int count = static_cast<int>(plans.size());
  std::vector<std::string> errors(plans.size());
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next++) < count;) {
      const Plan& plan = plans[static_cast<size_t>(i)];
      std::string& error = errors[static_cast<size_t>(i)];
      const std::vector<uint8_t> bytes = make_track(plan, i, error);
      const std::string path = dir + "/" + plan.name;
      if (!bytes.empty() &&
          common::write_file_atomically(path, bytes, true, error) != common::WriteOutcome::WRITTEN)
        error = "cannot write " + path;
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
