// Package-merge (Larmore and Hirschberg): at each of max_bits levels the list
// holds the leaves merged with the pairs ("packages") of the level below, in
// order of weight; the first 2m - 2 entries of the top list are the optimal
// choice, and each leaf's code length is the number of levels on which it is
// chosen. The packages chosen on a level are always the lightest ones, so
// they expand to a prefix of the level below, which is all the counting needs.
#include "rar/encoder/huffman_lengths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "rar/format/rar20_format.h"

namespace rar {
inline namespace encoder {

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
  // Field by field: a whole item chosen by the comparison is copied through
  // memory (under AddressSanitizer, a checked memcpy per item).
  while (leaf < m && pair + 1 < below_size) {
    const uint64_t package = below[pair].weight + below[pair + 1].weight;
    const bool take_pair = package < leaves[leaf].weight;
    out[k].weight = take_pair ? package : leaves[leaf].weight;
    out[k].symbol = take_pair ? -1 : leaves[leaf].symbol;
    k++;
    pair += take_pair ? 2 : 0;
    leaf += take_pair ? 0 : 1;
  }
  while (leaf < m) out[k++] = leaves[leaf++];
  for (; pair + 1 < below_size; pair += 2)
    out[k++] = {below[pair].weight + below[pair + 1].weight, -1};
  return k;
}

// Whether two levels' lists hold the same items in the same order.
bool same_items(const Item* a, const Item* b, size_t a_size, size_t b_size) {
  if (a_size != b_size) return false;
  for (size_t i = 0; i < a_size; i++)
    if (a[i].weight != b[i].weight || a[i].symbol != b[i].symbol) return false;
  return true;
}

// Sorts the m items by weight, those of equal weight in the order they
// came: a radix sort, a byte of the weights at a time (as many as the
// heaviest has), as a comparison sort's jumps would be missed half the time.
void sort_by_weight(Item* items, size_t m) {
  uint64_t heaviest = 0;
  for (size_t i = 0; i < m; i++) heaviest |= items[i].weight;
  Item sorted[rar::MAX_TABLE_SIZE];
  for (int shift = 0; shift < 64 && (heaviest >> shift) != 0; shift += 8) {
    size_t start[257] = {0};
    for (size_t i = 0; i < m; i++) start[((items[i].weight >> shift) & 0xFF) + 1]++;
    for (int digit = 0; digit < 256; digit++) start[digit + 1] += start[digit];
    for (size_t i = 0; i < m; i++) sorted[start[(items[i].weight >> shift) & 0xFF]++] = items[i];
    std::copy(sorted, sorted + m, items);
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

// The lists of every level, kept from call to call: for a large alphabet
// they are over a hundred KiB, which a fresh allocation would map anew each
// time (the splitter and the evened-out codes build thousands of codes).
std::vector<Item> level_store;

// Codes built lately, by their counts: -m best builds the same code again
// and again (each splitting round prices every block anew, each segment
// weighed for the open block prices it too). Direct-mapped by a hash, each
// entry with its whole key, for alphabets up to a main table's.
struct BuiltCode {
  uint64_t hash;
  int n;  // 0: unused
  int max_bits;
  uint32_t counts[rar::MAIN_SYMBOLS];
  uint8_t lengths[rar::MAIN_SYMBOLS];
};
constexpr size_t BUILT_CODES = 256;
BuiltCode built_codes[BUILT_CODES];

void package_merge_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths);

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

uint64_t hash_bytes(const void* bytes, size_t size, uint64_t seed) {
  constexpr uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint64_t h = seed;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    h = (h ^ word) * MULTIPLIER;
    h ^= h >> 29;
  }
  for (; i < size; i++) h = (h ^ p[i]) * MULTIPLIER;
  return h;
}

void build_code_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths) {
  if (n > int(rar::MAIN_SYMBOLS)) return package_merge_lengths(counts, n, max_bits, lengths);
  uint64_t hash =
      hash_bytes(counts, size_t(n) * sizeof *counts, uint64_t(n) << 8 | uint64_t(max_bits));
  BuiltCode& e = built_codes[hash % BUILT_CODES];
  if (e.hash == hash && e.n == n && e.max_bits == max_bits &&
      memcmp(e.counts, counts, size_t(n) * sizeof *counts) == 0) {
    memcpy(lengths, e.lengths, size_t(n));
    return;
  }
  package_merge_lengths(counts, n, max_bits, lengths);
  e.hash = hash;
  e.n = n;
  e.max_bits = max_bits;
  memcpy(e.counts, counts, size_t(n) * sizeof *counts);
  memcpy(e.lengths, lengths, size_t(n));
}

namespace {

void package_merge_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths) {
  memset(lengths, 0, size_t(n));
  Item leaves[rar::MAX_TABLE_SIZE];
  size_t m = 0;
  for (int i = 0; i < n; i++)
    if (counts[i]) leaves[m++] = {counts[i], i};
  if (m == 0) return;
  if (m == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  sort_by_weight(leaves, m);

  // Each level's list in one block: a level holds fewer than twice as many
  // items as there are leaves.
  const size_t room = 2 * m;
  if (level_store.size() < size_t(max_bits) * room) level_store.resize(size_t(max_bits) * room);
  Item* levels = level_store.data();  // not cleared: filled below
  size_t level_size[16];              // max_bits is at most 15
  const Item* list_of[16];
  std::copy(leaves, leaves + m, levels);
  level_size[0] = m;
  list_of[0] = levels;
  for (size_t level = 1; level < size_t(max_bits); level++) {
    Item* list = &levels[level * room];
    level_size[level] =
        package_and_merge(leaves, m, list_of[level - 1], level_size[level - 1], list);
    list_of[level] = list;
    // A level the same as the one below makes every level above it the
    // same again: a code much shallower than the limit is done early.
    if (same_items(list, list_of[level - 1], level_size[level], level_size[level - 1])) {
      for (size_t above = level + 1; above < size_t(max_bits); above++) {
        level_size[above] = level_size[level];
        list_of[above] = list;
      }
      break;
    }
  }

  // Counted without a jump per item: packages land on a spare slot past the
  // symbols.
  uint8_t depth[rar::MAX_TABLE_SIZE + 1] = {0};
  size_t chosen = 2 * m - 2;
  for (int level = max_bits - 1; level >= 0 && chosen; level--) {
    size_t packages = 0;
    const Item* list = list_of[level];
    for (size_t i = 0; i < chosen; i++) {
      packages += list[i].symbol < 0;
      depth[list[i].symbol < 0 ? n : list[i].symbol]++;
    }
    chosen = 2 * packages;
  }
  memcpy(lengths, depth, size_t(n));
}

}  // namespace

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

}  // namespace encoder
}  // namespace rar
