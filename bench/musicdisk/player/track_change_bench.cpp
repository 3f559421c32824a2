// A track change on the real layers: two 5 MB Ogg members of an encrypted
// archive, extracted, handed to the audio layer (SDL's dummy output) and
// started. Also reports the resident memory while such a stream plays.
// Both run once for each cipher path (plain, avx2, avx512) that the
// processor has and MUSICDISK_CPU allows; the player itself takes the best.
// An encrypted member is decrypted on a second thread as it is decoded, so
// "Time" is the wall-clock time a listener waits and "CPU" that of the whole
// process, both threads.
//
// The disk is made once, in the build folder, by the tone maker and dispack.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/cpu_cap_from_env.h"
#include "playback/playback.h"
#include "playback/playback_testing.h"

namespace {

const char* const PLAYLIST[] = {"bench-a.ogg", "bench-b.ogg"};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Makes the disk on the first run: about 85 s of noisy tone is 5 MB of Ogg.
bool make_disk() {
  std::string dir = BENCH_DISK_DIR;
  if (exists(dir + "/file_id.dis")) return true;
  std::string commands = "mkdir -p '" + dir + "' && cd '" + dir +
                         "' && '" BENCH_MAKE_TONE "' a.ogg 85 440 noise && '" BENCH_MAKE_TONE
                         "' b.ogg 85 660 noise && '" BENCH_DISPACK
                         "' pack -p '" BENCH_ARCHIVE_PASSWORD
                         "' file_id.dis.tmp bench-a.ogg=a.ogg "
                         "bench-b.ogg=b.ogg >/dev/null && mv file_id.dis.tmp file_id.dis";
  return system(commands.c_str()) == 0;
}

long resident_kb() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status))
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  fclose(status);
  return kb;
}

bool enter_disk(benchmark::State& state) {
  if (make_disk() && chdir(BENCH_DISK_DIR) == 0) return true;
  state.SkipWithError("cannot make the benchmark disk");
  return false;
}

// The loader alone: extraction and decryption of the 5 MB member.
void BM_LoadTrack(benchmark::State& state, rar::CpuPath path) {
  if (!enter_disk(state)) return;
  rar::cpu_set_cap(path);
  for (auto _ : state) musicdisk::free_loaded_file(musicdisk::load_track_file(PLAYLIST[0]));
}

void BM_TrackChange(benchmark::State& state, rar::CpuPath path) {
  if (!enter_disk(state)) return;
  rar::cpu_set_cap(path);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  musicdisk::playback_reset();
  if (!musicdisk::playback_init(PLAYLIST, 2)) {
    state.SkipWithError("no audio output");
    return;
  }
  musicdisk::play_track();
  for (auto _ : state) musicdisk::next_track();

  const musicdisk::PlaybackState& now = musicdisk::playback_state();
  double stream_mb = now.stream_file ? now.stream_file->size / 1048576.0 : 0;
  state.counters["stream_MB"] = stream_mb;
  state.counters["rss_MB"] = resident_kb() / 1024.0;
  state.counters["rss_limit_MB"] = 2 * stream_mb + 40;
  if (!now.stream_handle) state.SkipWithError("the stream did not open");
  musicdisk::playback_shutdown();
}
}  // namespace

int main(int argc, char** argv) {
  if (!bench::apply_cpu_cap_from_env("player_bench")) return 2;
  for (rar::CpuPath path : bench::cpu_paths_to_compare()) {
    std::string name = rar::cpu_path_name(path);
    benchmark::RegisterBenchmark(("BM_LoadTrack/" + name).c_str(), BM_LoadTrack, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("BM_TrackChange/" + name).c_str(), BM_TrackChange, path)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
