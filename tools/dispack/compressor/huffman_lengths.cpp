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

#include "musicdisk/rar/rar20_format.h"

namespace rar20 {

namespace {

struct Item {
  uint64_t weight;
  int symbol;  // -1 for a package
};

// Merges the m leaves with the pairs of the `below_size` items at `below`
// into `out`, lightest first; returns how many items `out` holds.
size_t package_and_merge(const Item* leaves, size_t m, const Item* below, size_t below_size,
                         Item* out) {
  size_t leaf = 0, pair = 0, k = 0;
  // While both lists hold items the lighter comes next; then the rest of
  // the one left, without testing the other at every item.
  while (leaf < m && pair + 1 < below_size) {
    const Item package = {below[pair].weight + below[pair + 1].weight, -1};
    const bool take_pair = package.weight < leaves[leaf].weight;
    out[k++] = take_pair ? package : leaves[leaf];
    pair += take_pair ? 2 : 0;
    leaf += take_pair ? 0 : 1;
  }
  while (leaf < m) out[k++] = leaves[leaf++];
  for (; pair + 1 < below_size; pair += 2)
    out[k++] = {below[pair].weight + below[pair + 1].weight, -1};
  return k;
}

// The lists of every level, kept from code to code: a table's lists take
// some 60 KiB, which allocated anew each time the heap would hand back to
// the system and fault in again for the next member, costing small
// members more than building their codes.
std::vector<Item> level_lists;

// The leaves, and room to sort them, kept as the lists are.
std::vector<Item> leaf_list, sorted_list;

// Sorts `items` by weight, those of equal weight in the order they came:
// a radix sort, a byte of the weights at a time (as many as the heaviest
// has), as a comparison sort's jumps would be missed half the time.
void sort_by_weight(std::vector<Item>& items) {
  uint64_t heaviest = 0;
  for (const Item& item : items) heaviest |= item.weight;
  sorted_list.resize(items.size());
  for (int shift = 0; shift < 64 && (heaviest >> shift) != 0; shift += 8) {
    size_t start[257] = {0};
    for (const Item& item : items) start[((item.weight >> shift) & 0xFF) + 1]++;
    for (int digit = 0; digit < 256; digit++) start[digit + 1] += start[digit];
    for (const Item& item : items) sorted_list[start[(item.weight >> shift) & 0xFF]++] = item;
    items.swap(sorted_list);
  }
}

// log2 of the smaller counts, looked up: entropy_bits weighs every
// segment's modes and every merge of blocks.
constexpr uint32_t LOG2_TABLE_SIZE = 4096;
const double* log2_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t(LOG2_TABLE_SIZE);
    for (uint32_t i = 1; i < LOG2_TABLE_SIZE; i++) t[i] = std::log2(double(i));
    return t;
  }();
  return table.data();
}

}  // namespace

double entropy_bits(const uint32_t* counts, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += counts[i];
  if (total == 0) return 0;
  const double* log2_of = log2_table();
  const double log2_total = std::log2(double(total));
  double bits = 0;
  for (int i = 0; i < n; i++) {
    uint32_t c = counts[i];
    if (c == 0) continue;
    double log2_c = c < LOG2_TABLE_SIZE ? log2_of[c] : std::log2(double(c));
    bits += c * std::max(log2_total - log2_c, 1.0);
  }
  return bits;
}

void build_code_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths) {
  memset(lengths, 0, size_t(n));
  std::vector<Item>& leaves = leaf_list;
  leaves.clear();
  for (int i = 0; i < n; i++)
    if (counts[i]) leaves.push_back({counts[i], i});
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  sort_by_weight(leaves);

  // Each level's list in one buffer: a level holds fewer than twice as
  // many items as there are leaves.
  const size_t m = leaves.size(), room = 2 * m;
  if (level_lists.size() < size_t(max_bits) * room) level_lists.resize(size_t(max_bits) * room);
  Item* levels = level_lists.data();  // not cleared: filled below
  size_t level_size[16];              // max_bits is at most 15
  std::copy(leaves.begin(), leaves.end(), levels);
  level_size[0] = m;
  for (size_t level = 1; level < size_t(max_bits); level++)
    level_size[level] = package_and_merge(leaves.data(), m, &levels[(level - 1) * room],
                                          level_size[level - 1], &levels[level * room]);

  // Counted without a jump per item: packages land on a spare slot past the
  // symbols.
  uint8_t depth[rar::MAX_TABLE_SIZE + 1] = {0};
  size_t chosen = 2 * m - 2;
  for (int level = max_bits - 1; level >= 0 && chosen; level--) {
    size_t packages = 0;
    const Item* list = &levels[size_t(level) * room];
    for (size_t i = 0; i < chosen; i++) {
      packages += list[i].symbol < 0;
      depth[list[i].symbol < 0 ? n : list[i].symbol]++;
    }
    chosen = 2 * packages;
  }
  memcpy(lengths, depth, size_t(n));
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
