// cpu_paths.h - which processor-specific paths the reader's cipher and CRC
// may take.
//
// Each of them has a portable path and faster ones for newer processors,
// chosen at every call from what the processor has. A program may cap that
// choice (as a user's setting, or for a benchmark that sets the paths side by
// side): the reader itself never looks at the environment, so the player
// always takes the best path there is.
//
// The tiers, lowest first:
//   PLAIN   portable C++: table look-ups, the CRC eight bytes a step
//   AVX2    the cipher 8 blocks at a time with AVX2 byte shuffles; the CRC
//           folded by carry-less multiplication (PCLMULQDQ, which every AVX2
//           processor has and the fold alone needs)
//   AVX512  the cipher 16 blocks at a time with AVX-512 VBMI byte permutes;
//           the CRC as in AVX2
#ifndef RAR_FORMAT_CPU_PATHS_H
#define RAR_FORMAT_CPU_PATHS_H

namespace rar {
inline namespace format {

enum class CpuPath { PLAIN = 0, AVX2 = 1, AVX512 = 2 };

// The highest tier the reader may take from now on; at start AVX512, that
// is no cap. Set it before the first extraction, not while one runs.
void cpu_set_cap(CpuPath cap);
CpuPath cpu_cap();

// Whether this processor (and its operating system) runs the tier's cipher
// path: PLAIN always, AVX2 with AVX2, AVX512 with AVX-512 F, BW and VBMI.
bool cpu_has_path(CpuPath path);

// The highest tier at or below the cap that the processor runs.
CpuPath cpu_best_path();

// "plain", "avx2" or "avx512", as a user names the tiers; false (and *path
// unchanged) for any other name.
bool cpu_path_from_name(const char* name, CpuPath* path);
const char* cpu_path_name(CpuPath path);

}  // namespace format
}  // namespace rar

#endif
