/*
 * Keeps one process-wide cap and picks a tier by testing the processor from that cap downwards;
 * also maps tiers to names and back.
 */
#include "rar/format/cpu_paths.h"

#include <cstring>

namespace rar {
inline namespace format {

static CpuPath cap = CpuPath::AVX512;

void cpu_set_cap(CpuPath new_cap) { cap = new_cap; }

CpuPath cpu_cap() { return cap; }

bool cpu_has_path(CpuPath path) {
  switch (path) {
    case CpuPath::PLAIN:
      return true;
#if defined(__x86_64__) && defined(__GNUC__)
    // These also check that the operating system saves the wide registers.
    case CpuPath::AVX2:
      return __builtin_cpu_supports("avx2");
    case CpuPath::AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#else
    default:
      return false;
#endif
  }
  return false;
}

CpuPath cpu_best_path() {
  // With the cap at AVX512 on a processor that has only AVX2, tier 2 fails and tier 1 is returned.
  for (int tier = int(cap); tier > int(CpuPath::PLAIN); tier--)
    if (cpu_has_path(CpuPath(tier))) return CpuPath(tier);
  return CpuPath::PLAIN;
}

// Indexed by CpuPath's values, so the order must match the enum; a new tier also needs the loop
// bound 3 below raised.
static const char* const NAMES[] = {"plain", "avx2", "avx512"};

bool cpu_path_from_name(const char* name, CpuPath* path) {
  for (int tier = 0; tier < 3; tier++)
    if (strcmp(name, NAMES[tier]) == 0) {
      *path = CpuPath(tier);
      return true;
    }
  return false;
}

const char* cpu_path_name(CpuPath path) { return NAMES[int(path)]; }

}  // namespace format
}  // namespace rar
