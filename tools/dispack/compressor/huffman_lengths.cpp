// Package-merge (Larmore and Hirschberg): at each of max_bits levels the list
// holds the leaves merged with the pairs ("packages") of the level below, in
// order of weight; the first 2m - 2 entries of the top list are the optimal
// choice, and each leaf's code length is the number of levels on which it is
// chosen. The packages chosen on a level are always the lightest ones, so
// they expand to a prefix of the level below, which is all the counting needs.
#include "tools/dispack/compressor/huffman_lengths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace rar20 {

namespace {

struct Item {
  uint64_t weight;
  int symbol;  // -1 for a package
};

// Merges the leaves with the pairs of `below` into `out`, lightest first.
void package_and_merge(const std::vector<Item>& leaves, const std::vector<Item>& below,
                       std::vector<Item>& out) {
  out.clear();
  size_t leaf = 0, pair = 0;
  while (leaf < leaves.size() || pair + 1 < below.size()) {
    bool take_pair = pair + 1 < below.size() &&
                     (leaf == leaves.size() ||
                      below[pair].weight + below[pair + 1].weight < leaves[leaf].weight);
    if (take_pair) {
      out.push_back({below[pair].weight + below[pair + 1].weight, -1});
      pair += 2;
    } else {
      out.push_back(leaves[leaf++]);
    }
  }
}

}  // namespace

double entropy_bits(const uint32_t* counts, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += counts[i];
  double bits = 0;
  for (int i = 0; i < n; i++)
    if (counts[i]) bits += counts[i] * std::max(std::log2(double(total) / counts[i]), 1.0);
  return bits;
}

void build_code_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths) {
  memset(lengths, 0, size_t(n));
  std::vector<Item> leaves;
  for (int i = 0; i < n; i++)
    if (counts[i]) leaves.push_back({counts[i], i});
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });

  std::vector<std::vector<Item>> levels(static_cast<size_t>(max_bits));
  levels[0] = leaves;
  for (int level = 1; level < max_bits; level++)
    package_and_merge(leaves, levels[size_t(level - 1)], levels[size_t(level)]);

  size_t chosen = 2 * leaves.size() - 2;
  for (int level = max_bits - 1; level >= 0 && chosen; level--) {
    size_t packages = 0;
    const std::vector<Item>& list = levels[size_t(level)];
    for (size_t i = 0; i < chosen; i++) {
      if (list[i].symbol < 0)
        packages++;
      else
        lengths[list[i].symbol]++;
    }
    chosen = 2 * packages;
  }
}

void smooth_counts_for_runs(const uint32_t* counts, int n, uint32_t least_slack,
                            uint32_t* smoothed) {
  std::copy(counts, counts + n, smoothed);
  int i = 0;
  while (i < n) {
    if (counts[i] == 0) {
      i++;
      continue;
    }
    uint64_t sum = counts[i];
    int end = i + 1;
    while (end < n && counts[end] != 0) {
      uint64_t average = (sum + uint64_t(end - i) / 2) / uint64_t(end - i);
      uint64_t slack = std::max<uint64_t>(least_slack, average / 4);
      uint64_t c = counts[end];
      if (c + slack < average || c > average + slack) break;
      sum += c;
      end++;
    }
    if (end - i >= SMOOTH_STRETCH) {
      uint32_t average = uint32_t((sum + uint64_t(end - i) / 2) / uint64_t(end - i));
      std::fill(smoothed + i, smoothed + end, std::max(average, 1u));
    }
    i = end;
  }
}

void assign_canonical_codes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {0};
  for (int i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0;
  uint32_t next[16] = {0};
  uint32_t code = 0;
  for (int k = 1; k < 16; k++) {
    code = (code + count[k - 1]) << 1;
    next[k] = code;
  }
  for (int i = 0; i < n; i++) codes[i] = lengths[i] ? uint16_t(next[lengths[i]]++) : 0;
}

}  // namespace rar20
