// match_finder.h - the compressor's view of the decoder's window: the bytes
// already compressed (up to a window's worth) followed by the member being
// compressed, indexed by hash buckets of the latest positions of each 4-byte
// prefix plus a last-seen table for 2-byte prefixes (and, with chains on,
// for 3-byte prefixes).
//
// Positions are absolute stream offsets; history_at() turns one into bytes.
// One instance, module state in match_finder.cpp. Not thread-safe.
#ifndef RAR_ENCODER_MATCH_FINDER_H
#define RAR_ENCODER_MATCH_FINDER_H

#include <cstdint>
#include <cstring>

#include "rar/format/rar20_format.h"

namespace rar {
inline namespace encoder {

struct Match {
  uint32_t length;
  uint32_t distance;
};

// Forgets every byte: the next member starts a new stream, indexed with
// 2^bucket_bits buckets (a table of 64 << bucket_bits bytes). A table that
// fits the processor's cache is much faster; a larger one finds more of the
// older matches. Cheap: the new stream's positions start past the old ones,
// which the searches then ignore, so nothing is cleared.
// chain_depth > 0 also links every position to the one before of its
// prefix and searches that many of them instead of the buckets' latest 8
// (8 MiB more; slower, finds more), and finds 3-byte matches too.
void match_finder_reset(int bucket_bits, int chain_depth);

// Starts a member at the end of the stream (the searches try the same
// offset in the members before it) and returns its first byte's position.
uint32_t match_finder_begin_member();

// Appends `size` more bytes of the member. Bytes before `keep_from` may be
// dropped: no search or read reaches them any more. Positions are 32-bit:
// near their limit every held position moves down, by the amount returned
// (0 when none moved), which the caller subtracts from the positions it holds.
uint32_t match_finder_extend(const uint8_t* data, uint32_t size, uint32_t keep_from);

// Remembers the stream as it is, up to a window of bytes, between members;
// rewind goes back to it and re-indexes (a member compressed but then not
// used).
void match_finder_mark();
void match_finder_rewind();

// First position of the stream that is still held, and one past the last.
uint32_t history_start();
uint32_t history_end();
const uint8_t* history_at(uint32_t position);

// Indexes every position below `position` not indexed yet; `skip` only
// marks them as passed (the fast level, inside long matches).
void index_up_to(uint32_t position);
void skip_up_to(uint32_t position);

// The most matches find_matches reports.
constexpr int MAX_MATCHES = 16;

// The earlier matches for `position` of at least 3 bytes and at most
// max_length, each longer than the one before it (and so, but for the
// earlier members' places, farther): the latest `candidates` (at most 8)
// positions of its 4-byte prefix, the same offset in the last members of a
// solid stream, or, with chains on, the latest 3-byte prefix. Stops at
// `nice_length`.
// Positions below `position` must be indexed. Returns how many are in `out`.
int find_matches(uint32_t position, uint32_t max_length, int candidates, uint32_t nice_length,
                 Match* out, uint32_t longer_than = 0);

// The longest earlier match for `position` of at least 3 bytes and at most
// max_length, as find_matches finds them, when it is longer than
// `longer_than` (the candidates that cannot pass it are sorted out by 4
// bytes at its end, not measured). Length 0: none.
inline Match find_longest_match(uint32_t position, uint32_t max_length, int candidates,
                                uint32_t nice_length, uint32_t longer_than) {
  Match found[MAX_MATCHES];
  int n = find_matches(position, max_length, candidates, nice_length, found, longer_than);
  return n ? found[n - 1] : Match{0, 0};
}

// For a parse that searches the positions in order, each as it comes
// (the lazy parse): indexes every position before `position` and returns
// its longest match as find_longest_match does. When `position` is the
// next to index, which most are, it is indexed too, from the same visit
// to its bucket. max_length 0: only indexes. Only a call with `undoable`
// may be undone by unindex_last_search: the record costs a parse that
// searches most positions more than the few undone ever save.
Match index_and_find_longest(uint32_t position, uint32_t max_length, int candidates,
                             uint32_t nice_length, uint32_t longer_than, bool undoable);

// For a lazy parse, through a run of literals: indexes the positions from
// `position` on (the next to index) as index_and_find_longest would, as
// long as nothing can be found there: no earlier position of its 4-byte
// prefix in its bucket, its two bytes not `distances` back (`count` of
// them, at most 5; 0: none), and their latest occurrence out of a short
// match's reach. Stops 3 bytes before `end` at the latest. Returns the
// first position it did not index.
uint32_t index_literals(uint32_t position, uint32_t end, const uint32_t* distances, int count);

// Forgets `position` again when the last index_and_find_longest indexed
// it, undoable, and nothing was indexed since: as if it had only been
// searched.
void unindex_last_search(uint32_t position);

// A distance back to the same place in one of the last members of a solid
// stream from which all of [position, position + length) is a copy; 0 when
// there is none.
uint32_t repeated_member_distance(uint32_t position, uint32_t length);

// The distance back to the latest indexed occurrence of the two bytes at
// `position`; 0 when there is none.
uint32_t pair_distance(uint32_t position);

// The 2-byte table behind pair_distance, for a parse that asks at every
// position: by pair_key, the latest indexed position of each pair of bytes,
// below history_start() where there is none in the stream. It stays in
// place whatever is added or indexed.
inline uint32_t pair_key(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
const uint32_t* latest_pairs();

// The farthest a short match reaches back: 256.
constexpr uint32_t SHORT_MATCH_REACH =
    rar::short_distance_base[rar::SHORT_DISTANCE_SLOTS - 1] +
    (1u << rar::short_distance_bits[rar::SHORT_DISTANCE_SLOTS - 1]);

// The latest earlier occurrence of the two bytes at `position` within
// SHORT_MATCH_REACH, for a short match; distance 0 when there is none.
inline uint32_t find_short_match(uint32_t position) {
  uint32_t distance = pair_distance(position);
  return distance <= SHORT_MATCH_REACH ? distance : 0;
}

// Starts fetching what a search at `position` will read, so that the cache
// miss overlaps other work.
void prefetch_match(uint32_t position);

// Bytes `a` and `b` have in common, at most max_length. Inline: the
// parsers call it for every old distance of every position.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t max_length) {
  uint32_t n = 0;
  while (n + 8 <= max_length) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < max_length && a[n] == b[n]) n++;
  return n;
}

// Bytes the data at `position` has in common with the data `distance` back,
// at most max_length; 0 when that reaches before the stream's held bytes.
uint32_t match_length_at(uint32_t position, uint32_t distance, uint32_t max_length);

}  // namespace encoder
}  // namespace rar

#endif
