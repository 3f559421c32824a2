// demodisk-generate OUTPUT_DIR
//
// Renders the demo disk's six tracks into OUTPUT_DIR under the file names
// its manifest lists (tools/demodisk/disk/disk.toml): five Ogg Vorbis
// streams from the sequencer and one XM module.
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

// The demo manifest's files, in its order, and the song behind each; none
// for the module.
const char* const TRACK_NAMES[] = {
    "qib-robot2.ogg", "qib-siner.xm",   "qib-robot1.ogg",
    "qib-robot3.ogg", "qib-robot4.ogg", "qib-robot47.ogg",
};
using SongMaker = sequencer::Song (*)();
const SongMaker SONGS[] = {
    songs::boot_sequence,   nullptr,
    songs::tin_heart,       songs::servo_shuffle,
    songs::circuit_lullaby, songs::last_transmission,
};
constexpr int TRACK_COUNT = sizeof TRACK_NAMES / sizeof TRACK_NAMES[0];
static_assert(sizeof SONGS / sizeof SONGS[0] == TRACK_COUNT, "one song per track");

// Makes one track's bytes; an empty result with `error` set on failure.
std::vector<uint8_t> make_track(int index, std::string& error) {
  const SongMaker song_maker = SONGS[index];
  if (!song_maker) {
    xm_writer::Module module;
    if (!siner::make_module(module, error)) return {};
    return xm_writer::write_xm(module);
  }
  const sequencer::Song song = song_maker();
  const std::vector<float> pcm = sequencer::render(song, error);
  if (pcm.empty()) {
    error = song.title + ": " + error;
    return {};
  }
  std::vector<uint8_t> ogg =
      ogg_writer::encode_vorbis(pcm, synth::SAMPLE_RATE, VORBIS_QUALITY,
                                0x4D440000u + static_cast<uint32_t>(index), song.title, ARTIST);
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
  std::vector<std::string> errors(TRACK_COUNT);
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i; (i = next++) < TRACK_COUNT;) {
      const std::vector<uint8_t> bytes = make_track(i, errors[static_cast<size_t>(i)]);
      const std::string path = dir + "/" + TRACK_NAMES[i];
      std::string& error = errors[static_cast<size_t>(i)];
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
