#include "rar/encoder/match_finder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "rar/format/rar20_format.h"
#include "rar/encoder/compressor_testing.h"

namespace rar {
inline namespace encoder {

namespace {

// Each bucket is a ring of the latest BUCKET_WAYS positions whose 4-byte
// prefix hashes to it, with the prefix itself: candidates are sorted
// out without touching the window, one cache line pair per lookup, where a
// hash chain over a 1 MiB window misses the cache on every link.
// Older bytes are in the decoder's window too, but the buckets reach back
// one byte less than the window.
constexpr uint32_t MAX_DISTANCE = WINDOW_SIZE - 1;
int hash4_bits = 16;  // buckets: 2^hash4_bits, set per stream
constexpr int BUCKET_WAYS = 8;
constexpr int HASH3_BITS = 14;
// Positions start here so that 0, the empty table entry, is always out of reach.
constexpr uint32_t FIRST_POSITION = WINDOW_SIZE;
// Far below 2^32, so that positions never wrap: past it they move down.
constexpr uint32_t REBASE_LIMIT = 0xC0000000u;

std::vector<uint8_t> history;  // the bytes from history_base on
uint32_t history_base = FIRST_POSITION;
uint32_t indexed_end = FIRST_POSITION;  // positions below are in the tables (or skipped)
// One cache line: the positions, and the 4 bytes at each.
struct alignas(64) Bucket {
  uint32_t positions[BUCKET_WAYS];
  uint32_t prefixes[BUCKET_WAYS];
};
std::vector<Bucket> buckets;
std::vector<uint8_t> bucket_next;  // way the next insert overwrites
std::vector<uint32_t> head3(size_t(1) << HASH3_BITS);
std::vector<uint32_t> head2(size_t(1) << 16);
// With chains on (chain_depth > 0), every position of a 4-byte prefix also
// links to the one before it: a deeper search than the buckets' 8 ways, for
// -m best. chain[p & CHAIN_MASK] is the position before p, chain_head the
// latest of each hash.
constexpr uint32_t CHAIN_MASK = 2 * WINDOW_SIZE - 1;
int chain_depth = 0;
std::vector<uint32_t> chain;
std::vector<uint32_t> chain_head;

// What index_and_find_longest's last indexing replaced, for
// unindex_last_search; position 0: nothing to undo.
struct LastSearch {
  uint32_t position, bucket, way;
  uint32_t way_position, way_prefix;  // the way's entry before
  uint32_t pair_position;             // the latest position of the pair before
} last_search;

// Where each member held (or partly held) in the history began, the latest
// last; the searches try the same offset in the last MEMBER_ANCHORS - 1.
std::vector<uint32_t> member_starts;
constexpr size_t MEMBER_ANCHORS = 4;
// Room left in find_matches' output for the members' places and the 3-byte match.
constexpr int MAX_CHAIN_MATCHES = MAX_MATCHES - int(MEMBER_ANCHORS);

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
// The bucket of a 4-byte prefix among 2^bits.
inline uint32_t hash_prefix(uint32_t prefix, int bits) {
  return (prefix * 2654435761u) >> (32 - bits);
}
inline uint32_t hash4(const uint8_t* p) { return hash_prefix(load32(p), hash4_bits); }
inline uint32_t hash3(const uint8_t* p) {
  return ((load32(p) & 0xFFFFFF) * 2654435761u) >> (32 - HASH3_BITS);
}

void clear_tables() {
  std::fill(chain_head.begin(), chain_head.end(), 0);
  std::fill(buckets.begin(), buckets.end(), Bucket{});
  std::fill(bucket_next.begin(), bucket_next.end(), 0);
  std::fill(head3.begin(), head3.end(), 0);
  std::fill(head2.begin(), head2.end(), 0);
}

// Indexes the held bytes before `end` from scratch.
void reindex(uint32_t end) {
  clear_tables();
  indexed_end = history_base;
  index_up_to(end);
}

// The ways of `bucket` that hold `prefix`, a bit per way. Most positions
// match none or one, and which is as good as random: all ways are
// compared at once, without a jump per way.
uint32_t ways_matching(const Bucket& bucket, uint32_t prefix) {
  static_assert(BUCKET_WAYS == 8, "a bit per way in a byte");
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi32(int32_t(prefix));
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.prefixes));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.prefixes + 4));
  return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, wanted)))) |
         uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, wanted)))) << 4;
#else
  uint32_t ways = 0;
  for (int way = 0; way < BUCKET_WAYS; way++)
    ways |= uint32_t(bucket.prefixes[way] == prefix) << way;
  return ways;
#endif
}

// The same a bit per age: bit 0 for the latest position, bit 1 for the
// one before, ... (the ring is written downwards, so the ages follow the
// ways up from the next to be written).
uint32_t ways_holding(const Bucket& bucket, uint32_t next_way, uint32_t prefix) {
  uint32_t ways = ways_matching(bucket, prefix);
  // Way next_way + 1 holds the latest position: rotated down to bit 0.
  uint32_t shift = (next_way + 1) & (BUCKET_WAYS - 1);
  return ((ways | ways << BUCKET_WAYS) >> shift) & 0xFF;
}

}  // namespace

void match_finder_reset(int bucket_bits, int depth) {
  // A new stream starts past every position the tables hold, so that all
  // their entries lie below history_base, out of every search's reach:
  // clearing megabytes of tables for each small member would cost more than
  // compressing it. Only when positions near the limit do the tables start
  // over, cleared.
  uint32_t next_start = history_end() + 1;
  bool start_over = uint64_t(next_start) + WINDOW_SIZE > REBASE_LIMIT;
  if (start_over) next_start = FIRST_POSITION;
  hash4_bits = bucket_bits;
  chain_depth = depth;
  // The tables only grow (a stream uses their first 2^bucket_bits), so that
  // switching levels clears nothing either. Links are read only from
  // positions indexed in this stream: the chain never needs clearing. A
  // chained stream (its members may change level, but not its depth) never
  // searches the buckets, so it neither fills nor makes them: that is 8 MiB
  // of -m best's memory.
  size_t table = size_t(1) << bucket_bits;
  if (depth && chain.empty()) chain.resize(CHAIN_MASK + 1);
  if (depth && chain_head.size() < table) chain_head.resize(table);
  if (!depth && buckets.size() < table) {
    buckets.resize(table);
    bucket_next.resize(table);
  }
  history.clear();
  history_base = next_start;
  indexed_end = next_start;
  last_search.position = 0;
  member_starts.clear();
  if (start_over) clear_tables();
}

uint32_t match_finder_begin_member() {
  member_starts.push_back(history_end());
  return history_end();
}

uint32_t match_finder_extend(const uint8_t* data, uint32_t size, uint32_t keep_from) {
  // Dropped a window's worth at a time: each drop moves the bytes kept.
  if (keep_from > history_base && keep_from - history_base >= WINDOW_SIZE) {
    history.erase(history.begin(), history.begin() + long(keep_from - history_base));
    history_base = keep_from;
  }
  uint32_t shift = 0;
  if (uint64_t(history_end()) + size > REBASE_LIMIT) {
    shift = history_base - FIRST_POSITION;
    for (uint32_t& m : member_starts) m = m >= history_base ? m - shift : 0;
    uint32_t indexed = indexed_end - shift;
    history_base = FIRST_POSITION;
    reindex(indexed);
  }
  history.insert(history.end(), data, data + size);
  return shift;
}

void match_finder_start_near_rebase(uint32_t headroom) {  // compressor_testing.h
  // As if a stream had just ended there: the next one starts a byte on.
  // Old entries may now lie above it (when this moves positions down), so
  // the tables are cleared.
  history.clear();
  member_starts.clear();
  history_base = REBASE_LIMIT - headroom - 1;
  indexed_end = history_base;
  clear_tables();
}

namespace {
struct Mark {
  std::vector<uint8_t> bytes;  // the last held bytes, up to a window
  uint32_t base;               // position of bytes[0]
  std::vector<uint32_t> member_starts;
} mark;
}  // namespace

void match_finder_mark() {
  size_t keep = std::min<size_t>(history.size(), WINDOW_SIZE);
  mark.bytes.assign(history.end() - long(keep), history.end());
  mark.base = history_end() - uint32_t(keep);
  mark.member_starts = member_starts;
}

void match_finder_rewind() {
  // The kept bytes move to positions past every one the tables hold, as a
  // new stream's do (match_finder_reset): the forgotten member's entries then
  // lie below history_base with the rest, and only the kept bytes are
  // indexed again. Every position moves by the same amount, so searches
  // find what they found before the forgotten member; the tables are
  // cleared only when positions near their limit.
  uint32_t next_start = history_end() + 1;
  bool start_over = uint64_t(next_start) + mark.bytes.size() + WINDOW_SIZE > REBASE_LIMIT;
  if (start_over) next_start = FIRST_POSITION;
  uint32_t shift = next_start - mark.base;  // modulo 2^32 when starting over: distances hold
  history = mark.bytes;
  history_base = next_start;
  member_starts = mark.member_starts;
  for (uint32_t& m : member_starts) m += shift;
  last_search.position = 0;
  if (start_over) {
    reindex(history_end());
    return;
  }
  indexed_end = history_base;
  index_up_to(history_end());
}

uint32_t history_start() { return history_base; }
uint32_t history_end() { return history_base + uint32_t(history.size()); }
const uint8_t* history_at(uint32_t position) { return history.data() + (position - history_base); }

void index_up_to(uint32_t position) {
  if (position <= indexed_end) return;  // most calls of a parse: nothing new
  uint32_t last =
      std::min(position, history_end() >= 4 + history_base ? history_end() - 3 : history_base);
  // The tables' places in locals: through the vectors, each store would
  // make the compiler load every table's place again.
  uint32_t* const latest3 = head3.data();
  uint32_t* const latest2 = head2.data();
  const int bits = hash4_bits;
  const uint8_t* bytes = history_at(indexed_end);
  if (chain_depth) {
    for (uint32_t p = indexed_end; p < last; p++, bytes++) {
      // Every hash before the first store: a byte stored may alias the bytes.
      const uint32_t h = hash_prefix(load32(bytes), bits), h3 = hash3(bytes);
      const uint32_t h2 = pair_key(bytes);
      latest2[h2] = p;
      chain[p & CHAIN_MASK] = chain_head[h];
      chain_head[h] = p;
      latest3[h3] = p;
    }
  } else {
    // Without chains, no 3-byte prefixes: neither hashed nor stored.
    Bucket* const bucket = buckets.data();
    uint8_t* const next_way = bucket_next.data();
    for (uint32_t p = indexed_end; p < last; p++, bytes++) {
      const uint32_t prefix = load32(bytes);
      const uint32_t h = hash_prefix(prefix, bits), h2 = pair_key(bytes);
      latest2[h2] = p;
      uint32_t way = next_way[h];
      bucket[h].positions[way] = p;
      bucket[h].prefixes[way] = prefix;
      next_way[h] = uint8_t((way - 1) & (BUCKET_WAYS - 1));
    }
  }
  indexed_end = position;
}

void skip_up_to(uint32_t position) { indexed_end = std::max(indexed_end, position); }

namespace {

// The ages of the ways a search with `candidates` tries: the latest ones.
inline uint32_t ages_tried(int candidates) { return (1u << std::min(candidates, BUCKET_WAYS)) - 1; }

// One position's search for matches, each longer than the one before:
// what find_matches and the lazy parse's search share.
struct Search {
  uint32_t position;
  const uint8_t* here;
  uint32_t lowest;  // the farthest position in reach
  uint32_t max_length, nice_length;
  uint32_t best;  // the longest so far: 0 or at least 4 until the members' places
  Match* out;
  int found;

  // Records a match longer than the best so far; true when the search ends there.
  bool take(uint32_t length, uint32_t distance) {
    best = length;
    out[found++] = {length, distance};
    return length >= nice_length || length == max_length;
  }

  // The ways of `bucket` whose prefix is the one here (a bit per age, as
  // ways_holding gives them), latest first: positions fall with age, so the
  // first out of reach ends the search. True when the search ends.
  bool ways(const Bucket& bucket, uint32_t next_way, uint32_t ages) {
    for (; ages; ages &= ages - 1) {
      const uint32_t way = (next_way + 1 + uint32_t(__builtin_ctz(ages))) & (BUCKET_WAYS - 1);
      uint32_t candidate = bucket.positions[way];
      if (candidate < lowest) break;
      if (candidate >= position) continue;
      const uint8_t* there = history_at(candidate);
      // Only a match longer than the best so far counts: one that differs
      // in the 4 bytes up to its end is not (best is 0 or at least 4).
      if (best && load32(there + best - 3) != load32(here + best - 3)) continue;
      uint32_t length = 4 + common_length(there + 4, here + 4, max_length - 4);
      if (length > best && take(length, position - candidate)) return true;
    }
    return false;
  }

  // The same place in an earlier member of a solid archive: an identical or
  // nearly identical member is one long run of matches there, which the
  // buckets may have lost among the many positions since. True when the
  // search ends.
  bool member_places() { return member_starts.size() >= 2 && earlier_members(); }

  __attribute__((noinline)) bool earlier_members() {
    uint32_t here_start = member_starts.back();
    for (size_t k = member_starts.size() - std::min<size_t>(member_starts.size(), MEMBER_ANCHORS);
         k + 1 < member_starts.size(); k++) {
      uint32_t distance = here_start - member_starts[k];
      if (distance == 0 || distance > position - lowest) continue;
      uint32_t length = common_length(history_at(position - distance), here, max_length);
      if (length > best && length >= 3 && take(length, distance)) return true;
    }
    return false;
  }
};

Search start_search(uint32_t position, uint32_t max_length, uint32_t nice_length,
                    uint32_t longer_than, Match* out) {
  // The test by 4 bytes in Search::ways takes a best of 0 or at least 4.
  return {position,
          history_at(position),
          std::max(history_base, position - MAX_DISTANCE),
          max_length,
          nice_length,
          longer_than >= 4 ? longer_than : 0,
          out,
          0};
}

}  // namespace

int find_matches(uint32_t position, uint32_t max_length, int candidates, uint32_t nice_length,
                 Match* out, uint32_t longer_than) {
  Search s = start_search(position, max_length, nice_length, longer_than, out);
  if (max_length < 3 || max_length <= s.best || position + 4 > history_end()) return 0;
  const uint8_t* here = s.here;
  if (max_length >= 4) {
    uint32_t here4 = load32(here);
    uint32_t h = hash4(here);
    // The parser most often goes on byte by byte: start fetching the buckets
    // of the next two positions now.
    prefetch_match(position + 1);
    prefetch_match(position + 2);
    if (chain_depth) {
      uint32_t candidate = chain_head[h];
      for (int step = 0; step < chain_depth && candidate >= s.lowest; step++) {
        uint32_t next = chain[candidate & CHAIN_MASK];
        if (candidate < position) {
          const uint8_t* there = history_at(candidate);
          if (there[s.best] == here[s.best] && load32(there) == here4) {
            uint32_t length = 4 + common_length(there + 4, here + 4, max_length - 4);
            if (length > s.best &&
                (s.take(length, position - candidate) || s.found == MAX_CHAIN_MATCHES))
              return s.found;
          }
        }
        if (next >= candidate) break;  // a link the ring has overwritten since
        candidate = next;
      }
    } else {
      const uint32_t next_way = bucket_next[h];
      if (s.ways(buckets[h], next_way,
                 ways_holding(buckets[h], next_way, here4) & ages_tried(candidates)))
        return s.found;
    }
  }
  if (s.member_places()) return s.found;
  // With chains on, the latest 3-byte match: when nothing longer is found,
  // and also before a longer but farther one, which may cost more. The
  // near-optimal parse prices these well; the lazy parse's rough prices
  // take them where they lose (the modules come out smaller without), so
  // without chains they are neither indexed nor looked for.
  int found = s.found;
  if (chain_depth && (s.best < 3 || found < MAX_MATCHES)) {
    uint32_t candidate = head3[hash3(here)];
    if (candidate >= s.lowest && candidate < position &&
        (found == 0 || position - candidate < out[0].distance) &&
        common_length(history_at(candidate), here, std::min(max_length, 3u)) == 3) {
      std::copy_backward(out, out + found, out + found + 1);
      out[0] = {3, position - candidate};
      found++;
    }
  }
  return found;
}

namespace {

// index_and_find_longest's search where the bucket holds the prefix or the
// members' places may match, which most positions need neither of.
Match search_longest(uint32_t position, const Bucket& bucket, uint32_t next_way, uint32_t ages,
                     uint32_t max_length, uint32_t nice_length, uint32_t longer_than) {
  Match found[MAX_MATCHES];
  Search s = start_search(position, max_length, nice_length, longer_than, found);
  if (max_length < 4 || !s.ways(bucket, next_way, ages)) s.member_places();
  return s.found ? found[s.found - 1] : Match{0, 0};
}

// Search::ways for the longest match only, where no members' places are
// tried (all but a solid archive's later members): the lazy parse searches
// most positions, and the search's record of every match, set up and kept
// in memory, cost as much as the measuring.
Match ways_longest(uint32_t position, const Bucket& bucket, uint32_t next_way, uint32_t ages,
                   uint32_t max_length, uint32_t nice_length, uint32_t longer_than) {
  const uint8_t* here = history_at(position);
  const uint32_t lowest = std::max(history_base, position - MAX_DISTANCE);
  uint32_t best = longer_than >= 4 ? longer_than : 0;
  Match longest = {0, 0};
  for (; ages; ages &= ages - 1) {
    const uint32_t way = (next_way + 1 + uint32_t(__builtin_ctz(ages))) & (BUCKET_WAYS - 1);
    const uint32_t candidate = bucket.positions[way];
    if (candidate < lowest) break;
    if (candidate >= position) continue;
    const uint8_t* there = history_at(candidate);
    if (best && load32(there + best - 3) != load32(here + best - 3)) continue;
    const uint32_t length = 4 + common_length(there + 4, here + 4, max_length - 4);
    if (length <= best) continue;
    best = length;
    longest = {length, position - candidate};
    if (length >= nice_length || length == max_length) break;
  }
  return longest;
}

}  // namespace

Match index_and_find_longest(uint32_t position, uint32_t max_length, int candidates,
                             uint32_t nice_length, uint32_t longer_than, bool undoable) {
  if (chain_depth || position != indexed_end) {  // not the next position of a lazy parse
    index_up_to(position);
    return max_length
               ? find_longest_match(position, max_length, candidates, nice_length, longer_than)
               : Match{0, 0};
  }
  indexed_end = position + 1;
  const uint32_t offset = position - history_base, held = uint32_t(history.size());
  // Positions without 4 bytes after them are neither indexed nor searched.
  if (offset + 4 > held) {
    last_search.position = 0;
    return {0, 0};
  }
  const uint8_t* here = history.data() + offset;
  const uint32_t prefix = load32(here);
  const uint32_t h = hash_prefix(prefix, hash4_bits);
  Bucket& bucket = buckets[h];
  const uint32_t next_way = bucket_next[h];
  Match longest = {0, 0};
  // As find_matches: nothing to find unless a match can be longer than
  // longer_than (taken as 0 below 4) and 3 bytes or more.
  if (max_length >= 3 && max_length > (longer_than >= 4 ? longer_than : 0)) {
    // The parse goes on byte by byte most often: the next position's
    // bucket was fetched by the search before, fetch the one after.
    if (offset + 6 <= held) __builtin_prefetch(&buckets[hash4(here + 2)]);
    uint32_t ages =
        max_length >= 4 ? ways_holding(bucket, next_way, prefix) & ages_tried(candidates) : 0;
    if (member_starts.size() >= 2)
      longest =
          search_longest(position, bucket, next_way, ages, max_length, nice_length, longer_than);
    else if (ages && max_length >= 4)
      longest =
          ways_longest(position, bucket, next_way, ages, max_length, nice_length, longer_than);
  }
  // Indexed after the search, which its way would otherwise have overwritten.
  uint32_t& pair = head2[pair_key(here)];
  if (undoable)
    last_search = {position, h, next_way, bucket.positions[next_way], bucket.prefixes[next_way],
                   pair};
  pair = position;
  bucket.positions[next_way] = position;
  bucket.prefixes[next_way] = prefix;
  bucket_next[h] = uint8_t((next_way - 1) & (BUCKET_WAYS - 1));
  return longest;
}

namespace {

// Positions whose bytes index_literals compares with those at the
// distances in one go, and the bytes that takes from the first on.
constexpr uint32_t PAIR_BLOCK = 16;
constexpr uint32_t PAIR_BLOCK_BYTES = PAIR_BLOCK + 1;

// A bit for each of the PAIR_BLOCK positions from `here` (bit 0 for `here`)
// whose two bytes are also one of the N distances `d` back.
template <int N>
uint32_t pairs_at_distances(const uint8_t* here, const uint32_t* d) {
  uint32_t found = 0;
#ifdef __SSE2__
  static_assert(PAIR_BLOCK == 16, "a position per byte of a vector");
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i first = load(here), second = load(here + 1);
  for (int k = 0; k < N; k++) {
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(first, load(here - d[k])),
                                       _mm_cmpeq_epi8(second, load(here + 1 - d[k])));
    found |= uint32_t(_mm_movemask_epi8(same));
  }
#else
  for (uint32_t i = 0; i < PAIR_BLOCK; i++)
    for (int k = 0; k < N; k++) found |= uint32_t(load16(here + i - d[k]) == load16(here + i)) << i;
#endif
  return found;
}

// Whether any of `ways` (a bit per way) of `bucket` holds a position from
// `lowest` on. The others are left from the streams before (whose bytes,
// a file packed again, may well be the same) or out of reach.
bool holds_reachable(const Bucket& bucket, uint32_t ways, uint32_t lowest) {
  for (; ways; ways &= ways - 1)
    if (bucket.positions[__builtin_ctz(ways)] >= lowest) return true;
  return false;
}

// index_literals' pass from p to `stop`, comparing the N distances `near`.
// A position passes when none of the tables shows a match could start
// there; the test of the bucket is rougher than a search's (a way of any
// age), which only ends some runs early. Returns where it stopped.
template <int N>
uint32_t index_literal_run(uint32_t p, uint32_t stop, const uint32_t* near) {
  Bucket* const bucket = buckets.data();
  uint8_t* const next_way = bucket_next.data();
  uint32_t* const latest2 = head2.data();
  const int bits = hash4_bits;
  const uint32_t base = history_base;
  uint32_t d[N > 0 ? N : 1];
  for (int k = 0; k < N; k++) d[k] = near[k];
  uint32_t repeated = 0;  // pairs_at_distances of the positions from p on
  uint32_t block_left = 0;
  for (const uint8_t* here = history_at(p); p < stop; p++, here++) {
    if (N > 0) {
      if (block_left == 0) {
        repeated = pairs_at_distances<N>(here, d);
        block_left = PAIR_BLOCK;
      }
      // Two bytes that come again at a distance may start an old-distance
      // match or a repeat of the last.
      if (repeated & 1) break;
      repeated >>= 1;
      block_left--;
    }
    // Two bytes that came before within a short match's reach may start one.
    const uint32_t pair = p - latest2[pair_key(here)];
    if (pair - 1 < std::min(p - base, SHORT_MATCH_REACH)) break;
    const uint32_t prefix = load32(here);
    const uint32_t h = hash_prefix(prefix, bits);
    if (const uint32_t ways = ways_matching(bucket[h], prefix))
      if (holds_reachable(bucket[h], ways, std::max(base, p - MAX_DISTANCE))) break;
    __builtin_prefetch(&bucket[hash_prefix(load32(here + 2), bits)]);
    const uint32_t way = next_way[h];
    latest2[pair_key(here)] = p;
    bucket[h].positions[way] = p;
    bucket[h].prefixes[way] = prefix;
    next_way[h] = uint8_t((way - 1) & (BUCKET_WAYS - 1));
  }
  return p;
}

}  // namespace

uint32_t index_literals(uint32_t position, uint32_t end, const uint32_t* distances, int count) {
  if (chain_depth || position != indexed_end || member_starts.size() >= 2) return position;
  const uint32_t held_end = history_end();
  // Most runs of a literal or two end at once, on a short match's pair:
  // tested before the distances are sorted out.
  if (position + 2 <= held_end && position - head2[pair_key(history_at(position))] - 1 <
                                      std::min(position - history_base, SHORT_MATCH_REACH))
    return position;
  // Positions with fewer than 4 bytes to `end` are left to the search of
  // each position, and so are the last PAIR_BLOCK_BYTES of the held bytes
  // (a block of positions is compared from its first on). Positions start
  // far above that.
  uint32_t stop = std::min(end - 3, held_end - PAIR_BLOCK_BYTES);
  // Each distance in reach now is compared once (the last match's is most
  // often the latest old one too); one out of reach ends the run where it
  // comes in reach.
  uint32_t near[OLD_DISTANCES + 1];
  int n = 0;
  const uint32_t reach = position - history_base;
  for (int k = 0; k < std::min(count, int(OLD_DISTANCES) + 1); k++) {
    uint32_t d = distances[k];
    if (d - 1 < reach) {
      if (std::find(near, near + n, d) == near + n) near[n++] = d;
    } else if (d != 0) {  // 0 never matches
      stop = std::min(stop, position + (d - 1 - reach));
    }
  }
  if (position >= stop) return position;
  // A pass for each count of distances, so that each keeps them in registers.
  using LiteralRun = uint32_t (*)(uint32_t, uint32_t, const uint32_t*);
  static constexpr LiteralRun runs[OLD_DISTANCES + 2] = {
      index_literal_run<0>, index_literal_run<1>, index_literal_run<2>,
      index_literal_run<3>, index_literal_run<4>, index_literal_run<5>};
  const uint32_t p = runs[n](position, stop, near);
  if (p != position) {
    indexed_end = p;
    last_search.position = 0;
  }
  return p;
}

void unindex_last_search(uint32_t position) {
  const LastSearch& last = last_search;
  if (last.position != position || indexed_end != position + 1) return;
  Bucket& bucket = buckets[last.bucket];
  bucket.positions[last.way] = last.way_position;
  bucket.prefixes[last.way] = last.way_prefix;
  bucket_next[last.bucket] = uint8_t(last.way);
  head2[pair_key(history_at(position))] = last.pair_position;
  indexed_end = position;
  last_search.position = 0;
}

uint32_t repeated_member_distance(uint32_t position, uint32_t length) {
  if (member_starts.size() < 2) return 0;
  uint32_t lowest = std::max(history_base, position - MAX_DISTANCE);
  for (size_t k = member_starts.size() - std::min(member_starts.size(), MEMBER_ANCHORS);
       k + 1 < member_starts.size(); k++) {
    uint32_t distance = member_starts.back() - member_starts[k];
    if (distance == 0 || distance > position - lowest) continue;
    if (common_length(history_at(position - distance), history_at(position), length) == length)
      return distance;
  }
  return 0;
}

void prefetch_match(uint32_t position) {
  if (chain_depth || position + 4 > history_end()) return;
  __builtin_prefetch(&buckets[hash4(history_at(position))]);
}

uint32_t pair_distance(uint32_t position) {
  if (position + 2 > history_end()) return 0;
  // head2 is indexed by the two bytes themselves: an entry in this stream
  // holds them. Older streams' entries lie below history_base.
  uint32_t distance = position - head2[pair_key(history_at(position))];
  return distance <= position - history_base ? distance : 0;
}

const uint32_t* latest_pairs() { return head2.data(); }

uint32_t match_length_at(uint32_t position, uint32_t distance, uint32_t max_length) {
  if (distance == 0 || distance > position - history_base) return 0;
  return common_length(history_at(position - distance), history_at(position), max_length);
}

}  // namespace encoder
}  // namespace rar
