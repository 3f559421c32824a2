#include "rar/encoder/lz_parser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "rar/encoder/huffman_lengths.h"
#include "rar/encoder/match_finder.h"
#include "rar/encoder/table_header.h"
#include "rar/format/rar20_format.h"

namespace rar {
inline namespace encoder {

namespace {

// Typical code lengths, in bits, of the symbols beside their extra bits.
constexpr int REPEAT_LAST_BITS = 8;
constexpr int OLD_DISTANCE_BITS = 8 + 3;  // main symbol, length slot
constexpr int SHORT_MATCH_BITS = 9;
constexpr int MATCH_BITS = 8 + 5;  // main symbol, distance slot

constexpr uint32_t LONGEST_MATCH = MAX_MATCH_LENGTH;
// An old distance reused (or the last match repeated) for this many bytes
// is taken without looking a byte ahead: the next byte seldom starts
// anything cheaper than such a symbol, and on pattern data, which repeats
// at a few distances, most of the matches are such.
constexpr uint32_t LONG_REUSE = 16;

struct Choice {
  uint32_t length;  // 0: a literal
  uint32_t distance;
  int symbol;  // REPEAT_LAST_MATCH, OLD_DISTANCE_FIRST + k, SHORT_MATCH_FIRST or MATCH_FIRST
  int gain;    // bits saved against literals
};

void consider(Choice& best, uint32_t length, uint32_t distance, int symbol, int bits,
              int literal_bits) {
  int gain = int(length) * literal_bits - bits;
  if (gain > best.gain) best = {length, distance, symbol, gain};
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Whether the two bytes at `here` are also there `distance` back, within
// `reach`: most old distances fail this test, which is cheaper than
// measuring the match.
inline bool first_two_match(const uint8_t* here, uint32_t reach, uint32_t distance) {
  return distance - 1 < reach && load16(here - std::ptrdiff_t(distance)) == load16(here);
}

// The same for each old distance (bit k for old_distances[k]), without a
// jump per distance: which of them match is as good as random. Written out
// for each of the four: as a loop, its counting and shifting cost as much
// as the tests.
inline uint32_t old_distances_matching(const uint8_t* here, uint32_t reach, const LzState& lz) {
  static_assert(OLD_DISTANCES == 4, "one test per old distance below");
  const uint16_t first_two = load16(here);
  // Once all of them are in reach, as they are but near a stream's start,
  // the bytes are compared without the test of reach.
  const uint32_t d0 = lz.old_distances[0], d1 = lz.old_distances[1], d2 = lz.old_distances[2],
                 d3 = lz.old_distances[3];
  if (std::max(std::max(d0 - 1, d1 - 1), std::max(d2 - 1, d3 - 1)) < reach)
    return uint32_t(load16(here - d0) == first_two) |
           uint32_t(load16(here - d1) == first_two) << 1 |
           uint32_t(load16(here - d2) == first_two) << 2 |
           uint32_t(load16(here - d3) == first_two) << 3;
  auto matching = [&](uint32_t k) {
    uint32_t distance = lz.old_distances[k];
    bool within = distance - 1 < reach;
    // Out of reach, the bytes compared are the ones at `here`, always held.
    const uint8_t* there = here - (distance & (0u - uint32_t(within)));
    return uint32_t(within & (load16(there) == first_two)) << k;
  };
  return matching(0) | matching(1) | matching(2) | matching(3);
}

// The bytes being parsed: where [begin, end) is held, and how far back
// from `begin` the held bytes reach. Looked up once per run, not per
// position: the history does not move while it is parsed.
struct ParseWindow {
  uint32_t begin, end;
  const uint8_t* bytes;
  uint32_t reach;
  const uint32_t* pairs;  // latest_pairs()

  const uint8_t* at(uint32_t pos) const { return bytes + (pos - begin); }
  uint32_t reach_at(uint32_t pos) const { return reach + (pos - begin); }
};

Choice best_choice(const ParseLevel& level, const LzState& lz, const ParseWindow& window,
                   uint32_t pos, int literal_bits) {
  Choice best = {0, 0, 0, 0};
  uint32_t available = window.end - pos;
  if (available < 2) return best;  // no symbol codes fewer than 2 bytes
  const uint8_t* here = window.at(pos);
  const uint32_t reach = window.reach_at(pos);
  // Only where a match may still reach the range's end does the parse
  // ever undo the indexing of a position it looked at.
  const bool undoable = available <= MAX_MATCH_LENGTH;
  // Every symbol but a literal repeats the two bytes here: where they never
  // came before, none is looked for (only within sound, which is indexed
  // sparsely, might an old distance have found them unindexed). As
  // pair_distance, without a call at every position.
  const uint32_t pair = pos - window.pairs[pair_key(here)];
  if (pair - 1 >= reach) {
    index_and_find_longest(pos, 0, 0, 0, 0, undoable);
    return best;
  }
  if (lz.last_length && lz.last_length <= available &&
      first_two_match(here, reach, lz.last_distance) &&
      common_length(here - lz.last_distance, here, lz.last_length) == lz.last_length)
    consider(best, lz.last_length, lz.last_distance, REPEAT_LAST_MATCH, REPEAT_LAST_BITS,
             literal_bits);

  for (uint32_t matching = old_distances_matching(here, reach, lz); matching;
       matching &= matching - 1) {
    int k = __builtin_ctz(matching);
    uint32_t distance = lz.old_distances[k];
    bool seen = false;  // a later slot with the same distance gains nothing more
    for (int j = 0; j < k; j++) seen |= lz.old_distances[j] == distance;
    if (seen) continue;
    uint32_t bonus = old_distance_bonus(distance);
    uint32_t length =
        common_length(here - distance, here, std::min(available, MAX_CODED_LENGTH + 2 + bonus));
    if (length < 2 + bonus) continue;
    int bits = OLD_DISTANCE_BITS + length_bits[length_slot(length - 2 - bonus)];
    consider(best, length, distance, OLD_DISTANCE_FIRST + k, bits, literal_bits);
  }

  // A new match no longer than the choice so far costs more than it.
  Match m = index_and_find_longest(pos, std::min(available, LONGEST_MATCH), level.candidates,
                                   level.nice_length, best.length, undoable);
  uint32_t bonus = match_bonus(m.distance);
  if (m.length >= 3 + bonus) {
    uint32_t length = std::min(m.length, MAX_CODED_LENGTH + 3 + bonus);
    int bits = MATCH_BITS + length_bits[length_slot(length - 3 - bonus)] +
               distance_bits[distance_slot(m.distance)];
    consider(best, length, m.distance, MATCH_FIRST, bits, literal_bits);
  }

  if (best.length < 3 && pair <= SHORT_MATCH_REACH) {
    int bits = SHORT_MATCH_BITS + short_distance_bits[short_distance_slot(pair)];
    consider(best, 2, pair, SHORT_MATCH_FIRST, bits, literal_bits);
  }
  return best;
}

void push_distance(LzState& lz, uint32_t distance) {
  for (uint32_t k = OLD_DISTANCES - 1; k > 0; k--) lz.old_distances[k] = lz.old_distances[k - 1];
  lz.old_distances[0] = distance;
}

inline void emit_literal(LzRun& run, uint8_t byte) {
  run.tokens.push_back({byte, 0, 0, 0, 1});
  run.counts[byte]++;
}

void emit_match(LzRun& run, LzState& lz, const Choice& c) {
  LzToken t = {0, 0, 0, 0, uint16_t(c.length)};
  if (c.symbol == REPEAT_LAST_MATCH) {
    t.symbol = REPEAT_LAST_MATCH;
    push_distance(lz, lz.last_distance);
    run.counts[REPEAT_LAST_MATCH]++;
    run.tokens.push_back(t);
    return;
  }
  if (c.symbol == MATCH_FIRST) {
    uint32_t coded = c.length - 3 - match_bonus(c.distance);
    int ls = length_slot(coded);
    int ds = distance_slot(c.distance);
    t = {uint16_t(MATCH_FIRST + ls), uint8_t(ds), uint8_t(coded - length_base[ls]),
         uint16_t(c.distance - 1 - distance_base[ds]), uint16_t(c.length)};
    run.counts[DISTANCE_TABLE_START + ds]++;
    run.extra_bits += length_bits[ls] + distance_bits[ds];
  } else if (c.symbol == SHORT_MATCH_FIRST) {
    int ss = short_distance_slot(c.distance);
    t = {uint16_t(SHORT_MATCH_FIRST + ss), 0, 0, uint16_t(c.distance - 1 - short_distance_base[ss]),
         uint16_t(c.length)};
    run.extra_bits += short_distance_bits[ss];
  } else {
    uint32_t coded = c.length - 2 - old_distance_bonus(c.distance);
    int ls = length_slot(coded);
    t = {uint16_t(c.symbol), uint8_t(ls), uint8_t(coded - length_base[ls]), 0, uint16_t(c.length)};
    run.counts[REUSE_TABLE_START + ls]++;
    run.extra_bits += length_bits[ls];
  }
  run.counts[t.symbol]++;
  run.tokens.push_back(t);
  lz.last_distance = c.distance;
  lz.last_length = c.length;
  push_distance(lz, c.distance);
}

}  // namespace

void parse_lz(const ParseLevel& level, LzState& lz, uint32_t begin, uint32_t end, int literal_bits,
              LzRun& run) {
  // At most a token per byte: reserved once, not grown token by token.
  run.tokens.reserve(run.tokens.size() + (end - begin));
  uint32_t pos = begin;
  const ParseWindow window = {begin, end, history_at(begin), begin - history_start(),
                              latest_pairs()};
  // best_choice indexes each position it looks at, but for the last of
  // the range (which the next parse indexes first). Inside matches the
  // positions are indexed here.
  index_up_to(pos);
  Choice here = pos < end ? best_choice(level, lz, window, pos, literal_bits) : Choice{};
  while (pos < end) {
    if (here.length == 0) {
      emit_literal(run, *window.at(pos));
      pos++;
      // Most literals come in runs, through which nothing the old
      // distances, the last match or the buckets offer is found: those
      // positions are indexed and taken as literals in one pass.
      uint32_t distances[OLD_DISTANCES + 1];
      std::copy(lz.old_distances, lz.old_distances + OLD_DISTANCES, distances);
      distances[OLD_DISTANCES] = lz.last_length ? lz.last_distance : 0;
      for (uint32_t to = index_literals(pos, end, distances, OLD_DISTANCES + 1); pos < to; pos++)
        emit_literal(run, *window.at(pos));
    } else {
      uint32_t searched = pos;  // the last position best_choice looked at
      if (level.lazy && here.length < level.nice_length && pos + 1 < end &&
          (here.symbol == MATCH_FIRST || here.length < LONG_REUSE)) {
        searched = pos + 1;
        Choice next = best_choice(level, lz, window, pos + 1, literal_bits);
        if (next.gain > here.gain) {
          emit_literal(run, *window.at(pos));
          pos++;
          here = next;
          continue;
        }
      }
      prefetch_match(pos + here.length);
      emit_match(run, lz, here);
      pos += here.length;
      if (!level.index_all && here.length > 16) {
        index_up_to(pos - here.length + 4);
        skip_up_to(pos);
      } else if (pos >= end) {
        // A match that ends the range leaves its positions to the next
        // range's parse to index, which a segment coded as audio skips:
        // the one searched inside it stays unindexed too.
        unindex_last_search(searched);
      }
      if (pos >= end) break;
      index_up_to(pos);
    }
    if (pos >= end) break;
    here = best_choice(level, lz, window, pos, literal_bits);
  }
}

}  // namespace encoder
}  // namespace rar

namespace rar {
inline namespace encoder {

double lz_run_bits(const LzRun& run) {
  const uint32_t* c = run.counts;
  return entropy_bits(c, MAIN_SYMBOLS) + entropy_bits(c + DISTANCE_TABLE_START, DISTANCE_SYMBOLS) +
         entropy_bits(c + REUSE_TABLE_START, REUSE_LENGTH_SYMBOLS) + double(run.extra_bits);
}

namespace {

// Lengths above this are tried only at the ends of their length slots and
// at their longest: within a slot every length costs the same, and a parse
// seldom gains from stopping a long match early.
constexpr uint32_t EVERY_LENGTH_UP_TO = 32;
constexpr uint32_t LONG_ENOUGH = 96;

// Bits of each symbol's code, at its table position.
struct Prices {
  float bits[LZ_TABLE_SIZE];
};

// Prices from counts: what a code fitted to them would give each symbol. A
// symbol never seen is priced as one seen half a time, so that the parse
// may still start using it. No code is shorter than a bit.
void prices_from_counts(const uint32_t* counts, Prices& p) {
  const uint32_t starts[3] = {0, DISTANCE_TABLE_START, REUSE_TABLE_START};
  const uint32_t sizes[3] = {MAIN_SYMBOLS, DISTANCE_SYMBOLS, REUSE_LENGTH_SYMBOLS};
  for (int t = 0; t < 3; t++) {
    double total = 1;
    for (uint32_t i = 0; i < sizes[t]; i++) total += counts[starts[t] + i];
    auto price = [total](double c) {
      return float(std::clamp(std::log2(total / c), 1.0, double(MAX_CODE_BITS)));
    };
    const float unseen = price(0.5);  // most symbols of a small block
    for (uint32_t i = 0; i < sizes[t]; i++) {
      uint32_t c = counts[starts[t] + i];
      p.bits[starts[t] + i] = c ? price(double(c)) : unseen;
    }
  }
}

// Prices before anything is known: literals at the entropy of the bytes,
// the other symbols at typical lengths.
void first_prices(const uint8_t* data, uint32_t size, Prices& p) {
  uint32_t counts[LZ_TABLE_SIZE] = {};
  for (uint32_t i = 0; i < size; i++) counts[data[i]] += 4;
  for (uint32_t s = REPEAT_LAST_MATCH; s < LZ_TABLE_SIZE; s++) counts[s] = 1 + size / 64;
  prices_from_counts(counts, p);
}

// The best way found to reach a position: its cost, the step that arrives
// there (length 0: a literal) and the decoder's distance history after it.
struct Arrival {
  float cost;
  uint32_t from;
  uint32_t length;
  uint32_t distance;
  int symbol;
  LzState state;
};

// The arrivals of the parse under way, kept from parse to parse: a
// segment's are some hundred KiB, which a fresh allocation would map and
// clear anew for every parse.
std::vector<Arrival> arrivals;
// The arrivals on the path found, last first: as `arrivals`, kept, and
// the tokens they become reserved at once rather than grown one by one.
std::vector<uint32_t> arrival_path;

class OptimalParse {
 public:
  OptimalParse(uint32_t begin, uint32_t end, const LzCandidates& c, const Prices& p)
      : begin_(begin), offset_(begin - c.begin), n_(end - begin), c_(c), p_(p) {
    if (arrivals.size() < n_ + 1) arrivals.resize(n_ + 1);
    nodes_ = arrivals.data();
  }

  void run(const LzState& start, LzRun& out, LzState& after) {
    for (uint32_t i = 0; i <= n_; i++) nodes_[i].cost = 1e30f;
    nodes_[0] = {0, 0, 0, 0, 0, start};
    // After a match of LONG_ENOUGH bytes or more, the positions it covers
    // are not expanded: the parse takes it whole, as any sensible path
    // would, and long repeats cost no more than their start.
    for (uint32_t i = 0; i < n_; i++) {
      longest_ = 0;
      expand(i);
      if (longest_ >= LONG_ENOUGH) i += longest_ - 1;
    }
    std::vector<uint32_t>& path = arrival_path;
    path.clear();
    for (uint32_t i = n_; i > 0; i = nodes_[i].from) path.push_back(i);
    out.tokens.reserve(out.tokens.size() + path.size());
    after = start;
    for (size_t k = path.size(); k-- > 0;) {
      const Arrival& a = nodes_[path[k]];
      if (a.length == 0)
        emit_literal(out, *history_at(begin_ + a.from));
      else
        emit_match(out, after, {a.length, a.distance, a.symbol, 0});
    }
  }

 private:
  void relax_literal(uint32_t from, float cost) {
    Arrival& a = nodes_[from + 1];
    if (cost >= a.cost) return;
    a = {cost, from, 0, 0, 0, nodes_[from].state};
  }

  // Inlined by force: under AddressSanitizer, which fuzzing builds use, the
  // compiler calls it otherwise, a call per length offered.
  __attribute__((always_inline)) void relax(uint32_t from, uint32_t length, float cost,
                                            uint32_t distance, int symbol) {
    longest_ = std::max(longest_, length);
    Arrival& a = nodes_[from + length];
    if (cost >= a.cost) return;
    a.cost = cost;
    a.from = from;
    a.length = length;
    a.distance = distance;
    a.symbol = symbol;
    a.state = nodes_[from].state;
    LzState& s = a.state;
    if (symbol != int(REPEAT_LAST_MATCH)) {
      s.last_distance = distance;
      s.last_length = length;
    }
    push_distance(s, distance);
  }

  // Relaxes the lengths [low, high] of one distance, each priced by
  // `fixed` plus its length slot's price and bits; `minimum` is what the
  // decoder adds to a coded length.
  void relax_lengths(uint32_t i, uint32_t low, uint32_t high, uint32_t minimum, float fixed,
                     const float* slot_prices, uint32_t distance, int symbol) {
    for (uint32_t length = low; length <= high; length++) {
      int slot = length_slot(length - minimum);
      if (length > EVERY_LENGTH_UP_TO && length < high &&
          length - minimum + 1 != uint32_t(length_base[slot] + (1u << length_bits[slot])))
        continue;  // not the last of its slot
      relax(i, length, fixed + slot_prices[slot] + length_bits[slot], distance, symbol);
    }
  }

  void expand(uint32_t i) {
    const Arrival& here = nodes_[i];
    if (here.cost >= 1e29f) return;
    const float cost = here.cost;
    const LzState s = here.state;
    const uint32_t pos = begin_ + i, available = n_ - i;
    relax_literal(i, cost + p_.bits[*history_at(pos)]);

    if (s.last_length && s.last_length <= available &&
        match_length_at(pos, s.last_distance, s.last_length) == s.last_length)
      relax(i, s.last_length, cost + p_.bits[REPEAT_LAST_MATCH], s.last_distance,
            REPEAT_LAST_MATCH);

    for (uint32_t k = 0; k < OLD_DISTANCES; k++) {
      uint32_t distance = s.old_distances[k];
      // A later slot that holds the same distance offers the same lengths:
      // priced no lower, it improves no arrival the earlier one reached.
      bool dearer_copy = false;
      for (uint32_t j = 0; j < k; j++)
        dearer_copy |= s.old_distances[j] == distance &&
                       p_.bits[OLD_DISTANCE_FIRST + j] <= p_.bits[OLD_DISTANCE_FIRST + k];
      if (dearer_copy) continue;
      uint32_t minimum = REUSE_MIN_LENGTH + old_distance_bonus(distance);
      uint32_t length =
          match_length_at(pos, distance, std::min(available, MAX_CODED_LENGTH + minimum));
      if (length < minimum) continue;
      relax_lengths(i, minimum, length, minimum, cost + p_.bits[OLD_DISTANCE_FIRST + k],
                    p_.bits + REUSE_TABLE_START, distance, int(OLD_DISTANCE_FIRST + k));
    }

    const uint32_t at = offset_ + i;  // in the candidates
    if (c_.shorts[at] && available >= SHORT_MATCH_LENGTH) {
      int slot = short_distance_slot(c_.shorts[at]);
      relax(i, SHORT_MATCH_LENGTH,
            cost + p_.bits[SHORT_MATCH_FIRST + uint32_t(slot)] + short_distance_bits[slot],
            c_.shorts[at], SHORT_MATCH_FIRST);
    }

    uint32_t done = MATCH_MIN_LENGTH - 1;
    for (uint32_t m = c_.first[at]; m < c_.first[at + 1]; m++) {
      const Match& match = c_.matches[m];
      uint32_t minimum = MATCH_MIN_LENGTH + match_bonus(match.distance);
      uint32_t high = std::min({match.length, MAX_CODED_LENGTH + minimum, available});
      uint32_t low = std::max(done + 1, minimum);
      if (low > high) continue;
      int slot = distance_slot(match.distance);
      float fixed = cost + p_.bits[DISTANCE_TABLE_START + uint32_t(slot)] + distance_bits[slot];
      relax_lengths(i, low, high, minimum, fixed, p_.bits + MATCH_FIRST, match.distance,
                    MATCH_FIRST);
      done = high;
    }
  }

  uint32_t begin_, offset_, n_;
  uint32_t longest_ = 0;  // the longest match expand() offered
  const LzCandidates& c_;
  const Prices& p_;
  Arrival* nodes_;  // n_ + 1 of `arrivals`
};

}  // namespace

void gather_candidates(const ParseLevel& level, uint32_t begin, uint32_t end, LzCandidates& c) {
  uint32_t n = end - begin;
  c.begin = begin;
  c.end = end;
  c.first.resize(n + 1);
  c.shorts.resize(n);
  Match found[MAX_MATCHES];
  for (uint32_t i = 0; i < n; i++) {
    index_up_to(begin + i);
    c.first[i] = uint32_t(c.matches.size());
    int k = find_matches(begin + i, std::min(n - i, MAX_MATCH_LENGTH), level.candidates,
                         level.nice_length, found);
    c.matches.insert(c.matches.end(), found, found + k);
    c.shorts[i] = n - i >= 2 ? find_short_match(begin + i) : 0;
  }
  c.first[n] = uint32_t(c.matches.size());
  index_up_to(end);
}

void parse_lz_range(LzState& lz, const LzCandidates& c, uint32_t begin, uint32_t end,
                    const uint32_t* counts, LzRun& run) {
  Prices prices;
  prices_from_counts(counts, prices);
  LzRun part;
  LzState after;
  OptimalParse(begin, end, c, prices).run(lz, part, after);
  lz = after;
  for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) run.counts[i] += part.counts[i];
  run.extra_bits += part.extra_bits;
  run.tokens.insert(run.tokens.end(), part.tokens.begin(), part.tokens.end());
}

void parse_lz_optimal(LzState& lz, const LzCandidates& candidates, const uint32_t* start,
                      int passes, LzRun& run) {
  const uint32_t begin = candidates.begin, end = candidates.end;
  Prices prices;
  if (start)
    prices_from_counts(start, prices);
  else
    first_prices(history_at(begin), end - begin, prices);
  double best_bits = 0;
  LzState best_after = lz;
  uint32_t pooled[LZ_TABLE_SIZE];
  for (int pass = 0; pass < passes; pass++) {
    LzRun attempt;
    LzState after;
    OptimalParse(begin, end, candidates, prices).run(lz, attempt, after);
    double bits = lz_run_bits(attempt);
    if (pass > 0 && bits >= best_bits) break;
    best_bits = bits;
    best_after = after;
    // The next pass is priced as the tables will be: this parse's counts,
    // pooled with those of the run it will likely share a block with.
    for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++)
      pooled[i] = attempt.counts[i] + (start ? start[i] : 0);
    prices_from_counts(pooled, prices);
    run = std::move(attempt);
  }
  lz = best_after;
}

}  // namespace encoder
}  // namespace rar

namespace rar {
inline namespace encoder {

namespace {

// Adds a token's symbols to `counts` (at their table positions) and its
// extra bits to `extra`, as the parse counted them.
void count_token(const LzToken& t, uint32_t* counts, uint64_t& extra) {
  counts[t.symbol]++;
  if (t.symbol >= MATCH_FIRST) {
    counts[DISTANCE_TABLE_START + t.slot]++;
    extra += length_bits[t.symbol - MATCH_FIRST] + distance_bits[t.slot];
  } else if (t.symbol >= SHORT_MATCH_FIRST) {
    extra += short_distance_bits[t.symbol - SHORT_MATCH_FIRST];
  } else if (t.symbol >= OLD_DISTANCE_FIRST) {
    counts[REUSE_TABLE_START + t.slot]++;
    extra += length_bits[t.slot];
  }
}

// The table positions a token counts at (one or two); returns how many.
int token_positions(const LzToken& t, uint32_t* positions) {
  positions[0] = t.symbol;
  if (t.symbol >= MATCH_FIRST) {
    positions[1] = DISTANCE_TABLE_START + t.slot;
    return 2;
  }
  if (t.symbol >= OLD_DISTANCE_FIRST && t.symbol < SHORT_MATCH_FIRST) {
    positions[1] = REUSE_TABLE_START + t.slot;
    return 2;
  }
  return 1;
}

// Tokens between two places where a run may be cut: the most places
// tried is some thousand, however long the run.
constexpr size_t FEWEST_TOKENS_PER_CUT = 8;
constexpr size_t MOST_CUTS = 1024;
// A new-tables symbol, and what it takes from the other symbols' codes.
constexpr double NEW_TABLES_BITS = 8;

// The splitter's counts, kept from run to run: a run's are up to some MiB,
// which a fresh allocation would map and clear anew for every split.
std::vector<uint32_t> split_prefix;
std::vector<uint64_t> split_extra;

// Counts of the tokens before each place where the run may be cut.
class RunSplitter {
 public:
  explicit RunSplitter(const LzRun& run)
      : run_(run),
        step_(std::max(FEWEST_TOKENS_PER_CUT, run.tokens.size() / MOST_CUTS)),
        places_((run.tokens.size() + step_ - 1) / step_ + 1),
        prefix_(split_prefix),
        extra_(split_extra) {
    size_t places = places_;
    if (prefix_.size() < places * LZ_TABLE_SIZE) prefix_.resize(places * LZ_TABLE_SIZE);
    if (extra_.size() < places) extra_.resize(places);
    std::fill(prefix_.begin(), prefix_.begin() + long(LZ_TABLE_SIZE), 0u);
    extra_[0] = 0;
    for (size_t k = 1; k < places; k++) {
      uint32_t* c = &prefix_[k * LZ_TABLE_SIZE];
      std::copy(c - LZ_TABLE_SIZE, c, c);
      extra_[k] = extra_[k - 1];
      for (size_t i = (k - 1) * step_; i < std::min(k * step_, run.tokens.size()); i++)
        count_token(run.tokens[i], c, extra_[k]);
    }
  }

  size_t places() const { return places_; }

  // Appends the places in (first, last) where the tokens between them are
  // best cut, in order.
  void cut(size_t first, size_t last, std::vector<size_t>& cuts) {
    if (last - first < 2) return;
    size_t at = cheapest_place(first, last);
    if (coded_bits(first, at) + coded_bits(at, last) + NEW_TABLES_BITS >= coded_bits(first, last))
      return;
    cut(first, at, cuts);
    cuts.push_back(at);
    cut(at, last, cuts);
  }

  // Token index of a place.
  size_t token_at(size_t place) const { return std::min(place * step_, run_.tokens.size()); }

 private:
  // The place in (first, last) where two codes fitted to the tokens on
  // either side cost least, by their entropies. The cut moves one place at
  // a time, so only the counts of the tokens it passes change.
  size_t cheapest_place(size_t first, size_t last) const {
    Side left, right;
    counts_between(first, last, right.counts);
    right.recount();
    double best = 1e300;
    size_t at = first + 1;
    for (size_t k = first + 1; k < last; k++) {
      for (size_t i = token_at(k - 1); i < token_at(k); i++) {
        uint32_t positions[2];
        int n = token_positions(run_.tokens[i], positions);
        for (int j = 0; j < n; j++) {
          right.add(positions[j], -1);
          left.add(positions[j], +1);
        }
      }
      double bits = left.bits() + right.bits();
      if (bits < best) best = bits, at = k;
    }
    return at;
  }

  // The symbol counts on one side of a cut, with what their entropy needs:
  // per table the total and the sum of c log2 c.
  struct Side {
    uint32_t counts[LZ_TABLE_SIZE] = {};
    double total[3] = {}, c_log_c[3] = {};

    static int table_of(uint32_t position) {
      return position < DISTANCE_TABLE_START ? 0 : position < REUSE_TABLE_START ? 1 : 2;
    }
    static double c_log2_c(uint32_t c) { return c ? double(c) * std::log2(double(c)) : 0; }
    void recount() {
      for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) {
        total[table_of(i)] += counts[i];
        c_log_c[table_of(i)] += c_log2_c(counts[i]);
      }
    }
    void add(uint32_t position, int delta) {
      int t = table_of(position);
      c_log_c[t] -= c_log2_c(counts[position]);
      counts[position] = uint32_t(int64_t(counts[position]) + delta);
      c_log_c[t] += c_log2_c(counts[position]);
      total[t] += delta;
    }
    // Entropy in bits (without the bit a lone symbol would still cost).
    double bits() const {
      double b = 0;
      for (int t = 0; t < 3; t++)
        if (total[t] > 0) b += total[t] * std::log2(total[t]) - c_log_c[t];
      return b;
    }
  };

  void counts_between(size_t from, size_t to, uint32_t* counts) const {
    const uint32_t* a = &prefix_[from * LZ_TABLE_SIZE];
    const uint32_t* b = &prefix_[to * LZ_TABLE_SIZE];
    for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) counts[i] = b[i] - a[i];
  }

  // As written: Huffman codes and a table header of their own (coded
  // against nothing, which a header after another seldom needs to be).
  double coded_bits(size_t from, size_t to) const {
    uint32_t c[LZ_TABLE_SIZE];
    counts_between(from, to, c);
    uint8_t lengths[LZ_TABLE_SIZE];
    build_code_lengths(c, MAIN_SYMBOLS, MAX_CODE_BITS, lengths);
    build_code_lengths(c + DISTANCE_TABLE_START, DISTANCE_SYMBOLS, MAX_CODE_BITS,
                       lengths + DISTANCE_TABLE_START);
    build_code_lengths(c + REUSE_TABLE_START, REUSE_LENGTH_SYMBOLS, MAX_CODE_BITS,
                       lengths + REUSE_TABLE_START);
    static const uint8_t nothing[LZ_TABLE_SIZE] = {};
    double bits =
        double(table_header_bits(false, 1, lengths, nothing)) + double(extra_[to] - extra_[from]);
    for (uint32_t i = 0; i < LZ_TABLE_SIZE; i++) bits += double(c[i]) * lengths[i];
    return bits;
  }

  const LzRun& run_;
  size_t step_;
  size_t places_;
  std::vector<uint32_t>& prefix_;  // LZ_TABLE_SIZE counts per place
  std::vector<uint64_t>& extra_;   // extra bits before each place
};

}  // namespace

void split_lz_run(const LzRun& run, std::vector<LzRun>& parts) {
  RunSplitter splitter(run);
  std::vector<size_t> cuts;
  splitter.cut(0, splitter.places() - 1, cuts);
  cuts.push_back(splitter.places() - 1);
  size_t from = 0;
  for (size_t place : cuts) {
    size_t to = splitter.token_at(place);
    LzRun part;
    part.tokens.assign(run.tokens.begin() + long(from), run.tokens.begin() + long(to));
    for (const LzToken& t : part.tokens) count_token(t, part.counts, part.extra_bits);
    parts.push_back(std::move(part));
    from = to;
  }
}

}  // namespace encoder
}  // namespace rar
