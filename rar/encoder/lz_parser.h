// lz_parser.h - turns a run of bytes into LZ symbols of the RAR 2.0 main
// alphabet: literals, new matches, reuse of the four old distances, repeat
// of the last match, and short matches: either choosing by an estimate of
// their bit cost and looking one byte ahead (lazy matching), or, for
// -m best, the cheapest path through every choice under given prices.
#ifndef RAR_ENCODER_LZ_PARSER_H
#define RAR_ENCODER_LZ_PARSER_H

#include <cstdint>
#include <vector>

#include "rar/format/rar20_format.h"
#include "rar/encoder/match_finder.h"

namespace rar {
inline namespace encoder {

// Slot of a coded length 0..MAX_CODED_LENGTH (the length less its minimum
// and bonus) in length_base.
inline int length_slot(uint32_t coded) {
  if (coded < 8) return int(coded);
  int top = 31 - __builtin_clz(coded);  // 3..7
  return 4 * (top - 1) + int((coded >> (top - 2)) & 3);
}

// Slot of a distance 1..WINDOW_SIZE in distance_base.
inline int distance_slot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 4) return int(v);
  if (v >= 131072) return 34 + int((v - 131072) >> 16);
  int top = 31 - __builtin_clz(v);
  return 2 * top + int((v >> (top - 1)) & 1);
}

// Slot of a short-match distance 1..256 in short_distance_base.
inline int short_distance_slot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 8) return v < 4 ? 0 : 1;
  if (v >= 192) return 7;
  return 31 - __builtin_clz(v) - 1;  // 8..15 -> 2, 16..31 -> 3, ... 128..191 -> 6
}

// The decoder's match state, mirrored.
struct LzState {
  uint32_t old_distances[4];  // the latest first, as the reuse symbols number them
  uint32_t last_distance;
  uint32_t last_length;
};

// One symbol with what follows it in the stream, and the bytes it codes.
// `slot` is the distance slot after a match (270..297) or the length slot
// after an old-distance reuse (257..260); `distance_extra` also carries a
// short match's distance bits.
struct LzToken {
  uint16_t symbol;
  uint8_t slot;
  uint8_t length_extra;
  uint16_t distance_extra;
  uint16_t length;
};
static_assert(distance_bits[DISTANCE_SYMBOLS - 1] <= 16 && MAX_MATCH_LENGTH <= 0xFFFF,
              "a token's fields hold the longest distance bits and match");

struct ParseLevel {
  int candidates;        // earlier positions of a 4-byte prefix tried (1..8)
  uint32_t nice_length;  // a match this long is taken without looking further
  bool lazy;             // try the next position before taking a match
  bool index_all;        // index every position inside matches
};

// What a parse produced: tokens, symbol counts at their table positions
// (0..373), and the extra bits that follow the symbols.
struct LzRun {
  std::vector<LzToken> tokens;
  uint32_t counts[LZ_TABLE_SIZE] = {};
  uint64_t extra_bits = 0;
};

// The ideal size in bits of a run's symbols under codes fitted to its
// counts, with the extra bits.
double lz_run_bits(const LzRun& run);

// The matches of every position of a range [begin, end), found once for
// all the parses of it: the prices change from parse to parse, the matches
// do not.
struct LzCandidates {
  uint32_t begin = 0, end = 0;
  std::vector<Match> matches;    // every position's, in order
  std::vector<uint32_t> first;   // index in `matches` of each position's first
  std::vector<uint32_t> shorts;  // each position's short-match distance, 0: none
};

// Indexes [begin, end) and finds the matches of its positions, as the
// finder's `level` allows.
void gather_candidates(const ParseLevel& level, uint32_t begin, uint32_t end, LzCandidates& c);

// Near-optimal parse of c.begin .. c.end into `run` (which must be empty),
// starting from and updating `lz`: every way through the bytes that
// literals, matches, short matches, old-distance reuses and repeats of the
// last match offer is priced by the code lengths its own counts imply, and
// the cheapest found by dynamic programming over the positions, carrying
// the decoder's distance history along each path. `passes` parses are made,
// each priced by the counts of the one before (the first by `start`, the
// counts of a run coded before, when given); the cheapest is kept.
void parse_lz_optimal(LzState& lz, const LzCandidates& c, const uint32_t* start, int passes,
                      LzRun& run);

// One parse of [begin, end), a range within c.begin .. c.end, priced by
// `counts` (the counts of a run coded before), appended to `run`, starting
// from and updating `lz`. No match passes `end`.
void parse_lz_range(LzState& lz, const LzCandidates& c, uint32_t begin, uint32_t end,
                    const uint32_t* counts, LzRun& run);

// Cuts `run` into `parts` (in order, together the same tokens) where the
// statistics of its symbols change enough that codes fitted to each part,
// with a table header of its own, cost less than one code for the whole.
void split_lz_run(const LzRun& run, std::vector<LzRun>& parts);

// Parses the stream positions [begin, end) into `run` (appending), starting
// from and updating `lz`. No match passes `end`. `literal_bits` is the
// expected cost of a literal, against which matches are weighed.
void parse_lz(const ParseLevel& level, LzState& lz, uint32_t begin, uint32_t end, int literal_bits,
              LzRun& run);

}  // namespace encoder
}  // namespace rar

#endif
