// cpu_cap_from_env.h - MUSICDISK_CPU for the benchmark programs, read once at
// their start as dispack reads it: plain, avx2 or avx512, the highest path
// the reader's cipher and CRC may take (unset or empty: no cap).
#ifndef BENCH_CPU_CAP_FROM_ENV_H
#define BENCH_CPU_CAP_FROM_ENV_H

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rar/format/cpu_paths.h"

namespace bench {

// Sets the cap; false, with a message, for a name the reader does not know.
inline bool apply_cpu_cap_from_env(const char* program) {
  const char* name = getenv("MUSICDISK_CPU");
  if (!name || !*name) return true;
  rar::CpuPath cap;
  if (!rar::cpu_path_from_name(name, &cap)) {
    fprintf(stderr, "%s: MUSICDISK_CPU is '%s'; it takes plain, avx2 or avx512\n", program, name);
    return false;
  }
  rar::cpu_set_cap(cap);
  return true;
}

// The paths to set side by side: each at or below the cap that the
// processor has, lowest first.
inline std::vector<rar::CpuPath> cpu_paths_to_compare() {
  std::vector<rar::CpuPath> paths;
  for (rar::CpuPath path : {rar::CpuPath::PLAIN, rar::CpuPath::AVX2, rar::CpuPath::AVX512})
    if (int(path) <= int(rar::cpu_cap()) && rar::cpu_has_path(path)) paths.push_back(path);
  return paths;
}

}  // namespace bench

#endif
