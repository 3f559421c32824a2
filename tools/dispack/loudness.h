// loudness.h - EBU R 128 loudness and true peak of what a channel of the
// audio layer plays, for the loudness table of `dispack check DIR`.
#ifndef TOOLS_DISPACK_LOUDNESS_H
#define TOOLS_DISPACK_LOUDNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/bass.h"

namespace dispack {

// The rate the player opens its output at, and so the rate its audio is
// measured at.
constexpr int PLAYER_OUTPUT_RATE = 44100;

struct Loudness {
  double lufs = 0;       // integrated loudness; -infinity for silence
  double true_peak = 0;  // dBTP, the larger of the two sides; -infinity for silence
  double seconds = 0;    // what was rendered
};

// Renders `channel` (loaded, not playing, on a layer started at
// PLAYER_OUTPUT_RATE) to its end through BASS_ChannelGetData and measures
// it. `progress`, when given, hears the frames rendered so far. False with
// the reason when the layer or libebur128 fails.
bool measure_channel(DWORD channel, Loudness& out, std::string& error,
                     const std::function<void(uint64_t frames)>& progress = nullptr);

// "-23.0 LUFS", "-1.5 dBTP"; "-inf" for silence, so that scripts read a
// number either way.
std::string lufs_text(double lufs);
std::string dbtp_text(double dbtp);

// The median of the finite values (the mean of the middle two for an even
// count); -infinity when there are none.
double median_loudness(std::vector<double> values);

// Loudness more than this far from the disk's median is flagged ...
constexpr double LOUDNESS_SPREAD_LU = 3.0;
// ... and so is a true peak above this.
constexpr double TRUE_PEAK_LIMIT_DBTP = -1.0;

// What an author should look at for one track, in words ("" when nothing):
// its distance from the median, a true peak over the limit, silence.
std::string loudness_findings(const Loudness& track, double median);

}  // namespace dispack

#endif
