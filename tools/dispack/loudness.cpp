// loudness.cpp - measuring with libebur128 over the audio layer's own
// rendering, so that the figures are those of what the player plays.
#include "tools/dispack/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/audio/bass_decode.h"

namespace dispack {

namespace {

// Renders a channel block by block into libebur128, which keeps the running state, and reads
// loudness and true peak from it only once the end is reached. The loudness values of many tracks
// then give a median, against which a single track is judged in words. Silence travels through all
// of this as negative infinity: the median leaves it out, and the findings name it instead of
// comparing it.
constexpr int CHANNELS = 2;
constexpr int BLOCK_FRAMES = 8192;

std::string with_unit(double value, const char* unit) {
  if (std::isinf(value) && value < 0) return std::string("-inf ") + unit;
  char text[64];
  snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

}  // namespace

// `out` is written only on success, and the state is destroyed on success and failure alike once
// it exists.
bool measure_channel(DWORD channel, Loudness& out, std::string& error,
                     const std::function<void(uint64_t)>& progress) {
  ebur128_state* state =
      ebur128_init(CHANNELS, PLAYER_OUTPUT_RATE, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!state) {
    error = "libebur128 cannot start (out of memory)";
    return false;
  }
  std::vector<float> block(static_cast<size_t>(BLOCK_FRAMES) * CHANNELS);
  const DWORD frame_bytes = CHANNELS * sizeof(float);
  uint64_t frames = 0;
  bool ok = true;
  for (;;) {
    DWORD got = BASS_ChannelGetData(
        channel, block.data(), static_cast<DWORD>(BLOCK_FRAMES * frame_bytes) | BASS_DATA_FLOAT);
    // Tested before the division: taken as a byte count, this error value would pass for 536870911
    // frames, far beyond the block.
    if (got == ~DWORD(0)) {
      error =
          "the audio layer cannot render it (error " + std::to_string(BASS_ErrorGetCode()) + ")";
      ok = false;
      break;
    }
    size_t n = got / frame_bytes;
    if (n == 0) break;
    if (ebur128_add_frames_float(state, block.data(), n) != EBUR128_SUCCESS) {
      error = "libebur128 refuses the audio (out of memory)";
      ok = false;
      break;
    }
    frames += n;
    if (progress) progress(frames);
  }
  if (ok) {
    double lufs = 0;
    if (ebur128_loudness_global(state, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
    double peak = 0;
    for (unsigned c = 0; c < CHANNELS; c++) {
      double p = 0;
      if (ebur128_true_peak(state, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    out.lufs = lufs;
    // The peak is linear, so 1.0 gives 0 dBTP and 0.5 about -6.0; zero has no logarithm.
    out.true_peak = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    out.seconds = static_cast<double>(frames) / PLAYER_OUTPUT_RATE;
  }
  ebur128_destroy(&state);
  return ok;
}

std::string lufs_text(double lufs) { return with_unit(lufs, "LUFS"); }

std::string dbtp_text(double dbtp) { return with_unit(dbtp, "dBTP"); }

double median_loudness(std::vector<double> values) {
  // A NaN would break the ordering std::sort relies on, and silent tracks would drag the median
  // down.
  values.erase(
      std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
      values.end());
  if (values.empty()) return -HUGE_VAL;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  // For -14, -12, -10, -8 `middle` is 2, giving (-12 + -10) / 2 = -11.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string loudness_findings(const Loudness& track, double median) {
  std::string text;
  auto add = [&](const std::string& finding) { text += (text.empty() ? "" : "; ") + finding; };
  char line[96];
  // With a median of -13, a track at -9.5 is "3.5 LU louder"; one exactly 3 LU away passes.
  if (!std::isfinite(track.lufs)) {
    add("silent (or too short to measure)");
  } else if (std::isfinite(median) && std::fabs(track.lufs - median) > LOUDNESS_SPREAD_LU) {
    double off = track.lufs - median;
    snprintf(line, sizeof line, "%.1f LU %s than the disk's median", std::fabs(off),
             off > 0 ? "louder" : "quieter");
    add(line);
  }
  if (track.true_peak > TRUE_PEAK_LIMIT_DBTP) {
    snprintf(line, sizeof line, "true peak above %.1f dBTP", TRUE_PEAK_LIMIT_DBTP);
    add(line);
  }
  return text;
}

}  // namespace dispack
