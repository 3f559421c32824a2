// Percent of one core that the mixer spends on one playing channel at
// 44100 Hz, rendered through the same path as the device callback, in the
// device's block size. Run: bass_bench (SDL_AUDIODRIVER=dummy when headless).
#include "platform/audio/bass.h"
#include "platform/audio/bass_testing.h"
#include "tests/platform/audio/fixtures.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace {

constexpr int RATE = 44100;
constexpr int BLOCK = 1024;

// Set by note_end at the end of the sound and cleared by the exchange in the render loop, so one
// end leads to one restart.
std::atomic<bool> channel_ended{false};

void note_end(HSYNC, DWORD, DWORD, DWORD) { channel_ended = true; }

void render_channel(benchmark::State& state, const fixtures::Bytes& bytes, bool module) {
  // The last argument 0 keeps a driver that the caller has already put in the environment.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!BASS_Init(-1, RATE, 32, nullptr)) {
    state.SkipWithError("no audio output");
    return;
  }
  DWORD length = static_cast<DWORD>(bytes.size());
  DWORD h = module ? BASS_MusicLoad(1, bytes.data(), 0, length, 0)
                   : BASS_StreamCreateFile(1, bytes.data(), 0, length, 0);
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, note_end, 0);
  auto play = [&] { return module ? BASS_MusicPlay(h) : BASS_StreamPlay(h, 1, 0); };
  play();
  int16_t out[BLOCK * 2];
  for (auto _ : state) {
    bass_testing::render(out, BLOCK);
    benchmark::DoNotOptimize(out);
    // A sound shorter than the run is started again here; otherwise later blocks would time a
    // channel that has ended.
    if (channel_ended.exchange(false)) play();
  }
  // Each iteration renders 1024 frames, about 23.2 ms of sound at 44100 Hz.
  double audio_seconds = double(state.iterations()) * BLOCK / RATE;
  // The rate divides this value by the measured time and the inversion turns it over, giving 100 *
  // time / audio seconds. For 10 s of sound rendered in 0.05 s: 0.1 / 0.05 = 2, inverted 0.5
  // percent.
  state.counters["core_percent"] = benchmark::Counter(
      audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  BASS_Free();
}

void BM_OggVorbisStream(benchmark::State& state) {
  // Static, so the encoding is done once even when the library calls this function again to settle
  // its iteration count.
  static const fixtures::Bytes ogg =
      fixtures::make_ogg_vorbis(RATE, 2, fixtures::sine(RATE, 2, RATE * 5, 440, 0.5));
  render_channel(state, ogg, false);
}

void BM_OggOpusStream48000(benchmark::State& state) {
  static const fixtures::Bytes opus = fixtures::make_sndfile(
      SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, fixtures::sine(48000, 2, 48000 * 5, 440, 0.5));
  render_channel(state, opus, false);
}

void BM_Module32Channels(benchmark::State& state) {
  static const fixtures::Bytes xm = fixtures::make_xm(32, 256);
  render_channel(state, xm, true);
}

BENCHMARK(BM_OggVorbisStream);
BENCHMARK(BM_OggOpusStream48000);
BENCHMARK(BM_Module32Channels);

}  // namespace

BENCHMARK_MAIN();
