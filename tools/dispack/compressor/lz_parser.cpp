/*
 * Turns a range of the history into literal and match tokens, choosing at each position by the
 * estimated bits saved against literals. best_choice weighs the candidates without changing any
 * state; emit_match then records the winner's token, symbol counts and extra bits in the LzRun and
 * updates the LzState. Positions are indexed in rising order, each before it is searched. The
 * LzState is changed in place, so a later call can go on from it.
 */
#include "tools/dispack/compressor/lz_parser.h"

#include <algorithm>

#include "tools/dispack/compressor/match_finder.h"
#include "musicdisk/rar/rar20_format.h"

namespace rar20 {

namespace {

// Typical code lengths, in bits, of the symbols beside their extra bits.
constexpr int REPEAT_LAST_BITS = 8;
constexpr int OLD_DISTANCE_BITS = 8 + 3;  // main symbol, length slot
constexpr int SHORT_MATCH_BITS = 9;
constexpr int MATCH_BITS = 8 + 5;  // main symbol, distance slot

constexpr uint32_t LONGEST_MATCH = MAX_MATCH_LENGTH;

struct Choice {
  uint32_t length;  // 0: a literal
  uint32_t distance;
  int symbol;  // REPEAT_LAST_MATCH, OLD_DISTANCE_FIRST + k, SHORT_MATCH_FIRST or MATCH_FIRST
  int gain;    // bits saved against literals
};

void consider(Choice& best, uint32_t length, uint32_t distance, int symbol, int bits,
              int literal_bits) {
  int gain = int(length) * literal_bits - bits;
  // best starts as a literal with gain 0, so a match must save at least one bit, and a tie keeps
  // the earlier candidate. Length 5 at 7 bits a literal and a cost of 24 gains 11.
  if (gain > best.gain) best = {length, distance, symbol, gain};
}

Choice best_choice(const ParseLevel& level, const LzState& lz, uint32_t pos, uint32_t end,
                   int literal_bits) {
  Choice best = {0, 0, 0, 0};
  // A match may not run past `end`, so each candidate is limited to the bytes left.
  uint32_t available = end - pos;
  // The repeat symbol carries no length, so the last match must fit and recur in full.
  if (lz.last_length && lz.last_length <= available &&
      match_length_at(pos, lz.last_distance, lz.last_length) == lz.last_length)
    consider(best, lz.last_length, lz.last_distance, REPEAT_LAST_MATCH, REPEAT_LAST_BITS,
             literal_bits);

  for (int k = 0; k < 4; k++) {
    // Walks the ring from the newest distance back: with a count of 6, k = 0 reads slot 1 and k =
    // 3 reads slot 2.
    uint32_t distance = lz.old_distances[(lz.old_distance_count - 1 - uint32_t(k)) & 3];
    uint32_t bonus = old_distance_bonus(distance);
    uint32_t length =
        match_length_at(pos, distance, std::min(available, MAX_CODED_LENGTH + 2 + bonus));
    // The coded length is what exceeds 2 + bonus, so a shorter match cannot be expressed and the
    // subtraction below would wrap.
    if (length < 2 + bonus) continue;
    int bits = OLD_DISTANCE_BITS + length_bits[length_slot(length - 2 - bonus)];
    consider(best, length, distance, OLD_DISTANCE_FIRST + k, bits, literal_bits);
  }

  Match m = find_longest_match(pos, std::min(available, LONGEST_MATCH), level.candidates,
                               level.nice_length);
  uint32_t bonus = match_bonus(m.distance);
  if (m.length >= 3 + bonus) {
    uint32_t length = std::min(m.length, MAX_CODED_LENGTH + 3 + bonus);
    int bits = MATCH_BITS + length_bits[length_slot(length - 3 - bonus)] +
               distance_bits[distance_slot(m.distance)];
    consider(best, length, m.distance, MATCH_FIRST, bits, literal_bits);
  }

  // Two-byte matches are looked up only when nothing of three bytes or more has won.
  if (best.length < 3 && available >= 2) {
    uint32_t distance = find_short_match(pos);
    if (distance) {
      int bits = SHORT_MATCH_BITS + short_distance_bits[short_distance_slot(distance)];
      consider(best, 2, distance, SHORT_MATCH_FIRST, bits, literal_bits);
    }
  }
  return best;
}

// The count keeps growing; only its low two bits pick the slot, so the oldest of four is
// overwritten.
void push_distance(LzState& lz, uint32_t distance) {
  lz.old_distances[lz.old_distance_count & 3] = distance;
  lz.old_distance_count++;
}

void emit_literal(LzRun& run, uint8_t byte) {
  run.tokens.push_back({byte, 0, 0, 0});
  run.counts[byte]++;
}

void emit_match(LzRun& run, LzState& lz, const Choice& c) {
  LzToken t = {0, 0, 0, 0};
  if (c.symbol == REPEAT_LAST_MATCH) {
    t.symbol = REPEAT_LAST_MATCH;
    // A repeat enters its distance in the ring again, while last_distance and last_length already
    // hold the right values.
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
         c.distance - 1 - distance_base[ds]};
    run.counts[DISTANCE_TABLE_START + ds]++;
    run.extra_bits += length_bits[ls] + distance_bits[ds];
  } else if (c.symbol == SHORT_MATCH_FIRST) {
    int ss = short_distance_slot(c.distance);
    t = {uint16_t(SHORT_MATCH_FIRST + ss), 0, 0, c.distance - 1 - short_distance_base[ss]};
    run.extra_bits += short_distance_bits[ss];
  } else {
    uint32_t coded = c.length - 2 - old_distance_bonus(c.distance);
    int ls = length_slot(coded);
    // Old-distance tokens keep the length slot in the second field, where an ordinary match keeps
    // its distance slot.
    t = {uint16_t(c.symbol), uint8_t(ls), uint8_t(coded - length_base[ls]), 0};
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
  uint32_t pos = begin;
  index_up_to(pos);
  Choice here = pos < end ? best_choice(level, lz, pos, end, literal_bits) : Choice{};
  while (pos < end) {
    if (here.length == 0) {
      emit_literal(run, *history_at(pos));
      pos++;
    } else {
      if (level.lazy && here.length < level.nice_length && pos + 1 < end) {
        index_up_to(pos + 1);
        Choice next = best_choice(level, lz, pos + 1, end, literal_bits);
        // If the match here gains 11 and the one a byte later 14, this byte goes out as a literal
        // and the later match is tested against its own successor in turn. A literal leaves the
        // LzState alone, so `next` stays valid.
        if (next.gain > here.gain) {
          emit_literal(run, *history_at(pos));
          pos++;
          here = next;
          continue;
        }
      }
      prefetch_match(pos + here.length);
      emit_match(run, lz, here);
      pos += here.length;
      // Saves time on long matches by indexing only their start: for one of 50 bytes at 100,
      // indexing goes up to 104 and the rest is skipped up to 150.
      if (!level.index_all && here.length > 16) {
        index_up_to(pos - here.length + 4);
        skip_up_to(pos);
      }
    }
    if (pos >= end) break;
    index_up_to(pos);
    here = best_choice(level, lz, pos, end, literal_bits);
  }
}

}  // namespace rar20
