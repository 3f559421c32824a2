#include "rar/encoder/table_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rar/encoder/huffman_lengths.h"

namespace rar {
inline namespace encoder {

namespace {

// The shortest and longest run each run symbol codes.
constexpr int REPEAT_MIN = run_min_length[0], SHORT_ZEROS_MIN = run_min_length[1],
              LONG_ZEROS_MIN = run_min_length[2];
constexpr int REPEAT_MAX = REPEAT_MIN + (1 << run_extra_bits[0]) - 1,
              SHORT_ZEROS_MAX = SHORT_ZEROS_MIN + (1 << run_extra_bits[1]) - 1,
              LONG_ZEROS_MAX = LONG_ZEROS_MIN + (1 << run_extra_bits[2]) - 1;

struct LengthSymbol {
  uint8_t symbol;  // 0..18
  uint8_t extra;   // the run's extra bits, for REPEAT_PREVIOUS .. LONG_ZERO_RUN
};

struct HeaderPlan {
  LengthSymbol symbols[MAX_TABLE_SIZE];  // the first `count` are the header's
  int count;
  uint8_t bit_lengths[BIT_LENGTH_SYMBOLS];
  uint64_t bits;
};

// Rounds of pricing the code-length symbols by the code the round before
// fitted to them; the header seldom gets smaller after the third.
constexpr int HEADER_ROUNDS = 4;
// ... and when only its size is asked for, to weigh choices: fewer.
constexpr int ESTIMATE_ROUNDS = 2;
// A header not written thoroughly (below -m best) is priced once: the
// rounds after cost more time on small members than the bytes they save.
constexpr int QUICK_ROUNDS = 1;
// The price of a code-length symbol the code in force has no code for.
constexpr uint32_t UNSEEN_SYMBOL_BITS = 7;

// The cheapest code-length symbols for `lengths` against `base` under
// `price` (bits of each symbol's code with its extra bits), into
// plan.symbols: a shortest path over the positions, each reached by a
// difference to the base, a run of the length before (16) or a run of zeros
// (17, 18). The decoder clips a run at the table's end, so there a run may
// be shorter than its minimum.
void cheapest_length_symbols(const uint8_t* lengths, const uint8_t* base, int n,
                             const uint32_t* price, HeaderPlan& plan) {
  struct Step {
    uint32_t cost;
    uint16_t run;  // positions this step codes
    LengthSymbol symbol;
  };
  Step best[MAX_TABLE_SIZE + 1];
  std::fill(best, best + n + 1, Step{UINT32_MAX, 0, {0, 0}});
  best[0].cost = 0;
  // A run symbol's price with its extra bits.
  uint32_t run_price[3];
  for (int k = 0; k < 3; k++) run_price[k] = price[REPEAT_PREVIOUS + k] + run_extra_bits[k];
  // The steps from one position cost what it costs plus their own price,
  // summed once per symbol, not once per run length.
  auto relax = [&best](int to, int run, uint32_t cost, uint8_t symbol, int extra) {
    Step& s = best[to];
    if (cost < s.cost) s = {cost, uint16_t(run), {symbol, uint8_t(extra)}};
  };
  // How many lengths from each position on equal it.
  int same_from[MAX_TABLE_SIZE + 1];
  same_from[n] = 0;
  for (int i = n - 1; i >= 0; i--)
    same_from[i] = 1 + (i + 1 < n && lengths[i + 1] == lengths[i] ? same_from[i + 1] : 0);
  // The least cost at which a long run of zeros has been tried in this
  // stretch of zeros, from positions that reach its end.
  uint32_t long_tried = UINT32_MAX;
  for (int i = 0; i < n; i++) {
    // No step from here lands here: this cost is final.
    const uint32_t here = best[i].cost;
    uint8_t difference = uint8_t((lengths[i] - base[i]) & 15);
    relax(i + 1, 1, here + price[difference], difference, 0);
    // A run of the length before (of zeros at the start).
    uint8_t before = i > 0 ? lengths[i - 1] : 0;
    int same = lengths[i] == before ? std::min(same_from[i], REPEAT_MAX) : 0;
    // Within zeros, a run of zeros reaches every place a run of the length
    // before does: of the two, only the cheaper (on a tie the first) can
    // win there.
    bool zero = lengths[i] == 0;
    bool repeat_dearer = zero && run_price[0] > run_price[1];
    const uint32_t repeat_cost = here + run_price[0];
    if (!repeat_dearer)
      for (int run = REPEAT_MIN; run <= same; run++)
        relax(i + run, run, repeat_cost, REPEAT_PREVIOUS, run - REPEAT_MIN);
    if (same > 0 && same < REPEAT_MIN && i + same == n)
      relax(i + same, same, repeat_cost, REPEAT_PREVIOUS, 0);
    if (!zero) continue;
    if (i == 0 || lengths[i - 1] != 0) long_tried = UINT32_MAX;
    int zeros = same_from[i];
    int shortest = repeat_dearer ? SHORT_ZEROS_MIN : std::max(SHORT_ZEROS_MIN, same + 1);
    const uint32_t short_cost = here + run_price[1];
    const int short_longest = std::min(zeros, SHORT_ZEROS_MAX);
    for (int run = shortest; run <= short_longest; run++)
      relax(i + run, run, short_cost, SHORT_ZERO_RUN, run - SHORT_ZEROS_MIN);
    // Every long run costs the same: only the longest few are worth trying
    // (a shorter one only to leave a remainder for the others). Where they
    // all end at the stretch's end, they reach a subset of the places the
    // runs from any position before reach, at no lower cost unless this
    // position is cheaper than all of those.
    int longest = std::min(zeros, LONG_ZEROS_MAX);
    bool to_the_end = zeros == longest;
    if (!to_the_end || here < long_tried) {
      const uint32_t long_cost = here + run_price[2];
      for (int run = std::max(LONG_ZEROS_MIN, longest - SHORT_ZEROS_MAX); run <= longest; run++)
        relax(i + run, run, long_cost, LONG_ZERO_RUN, run - LONG_ZEROS_MIN);
      if (to_the_end && longest >= LONG_ZEROS_MIN) long_tried = here;
    }
    if (zeros < SHORT_ZEROS_MIN && i + zeros == n)
      relax(i + zeros, zeros, short_cost, SHORT_ZERO_RUN, 0);
  }
  int count = 0;
  for (int i = n; i > 0; i -= best[i].run) count++;
  plan.count = count;
  for (int i = n; i > 0; i -= best[i].run) plan.symbols[--count] = best[i].symbol;
}

void copy_plan(const HeaderPlan& from, HeaderPlan& to) {
  std::copy(from.symbols, from.symbols + from.count, to.symbols);
  to.count = from.count;
  std::copy(from.bit_lengths, from.bit_lengths + BIT_LENGTH_SYMBOLS, to.bit_lengths);
  to.bits = from.bits;
}

// The code-length code fitted to `symbols`, and the header's size with it.
void fit_bit_lengths(HeaderPlan& plan) {
  uint32_t counts[BIT_LENGTH_SYMBOLS] = {0};
  for (int k = 0; k < plan.count; k++) counts[plan.symbols[k].symbol]++;
  build_code_lengths(counts, BIT_LENGTH_SYMBOLS, MAX_CODE_BITS, plan.bit_lengths);
  plan.bits = 4 * BIT_LENGTH_SYMBOLS;
  for (int k = 0; k < plan.count; k++) {
    const LengthSymbol& s = plan.symbols[k];
    plan.bits += plan.bit_lengths[s.symbol] +
                 (s.symbol >= REPEAT_PREVIOUS ? run_extra_bits[s.symbol - REPEAT_PREVIOUS] : 0);
  }
}

// The smallest header found for `lengths` against `base`, into `best`:
// symbols chosen under the prices of the code fitted to the round before,
// starting from even prices.
void plan_header(const uint8_t* lengths, const uint8_t* base, int n, int rounds, HeaderPlan& best) {
  uint32_t price[BIT_LENGTH_SYMBOLS];
  std::fill(price, price + BIT_LENGTH_SYMBOLS, 5u);
  best.bits = UINT64_MAX;
  HeaderPlan plan;
  for (int round = 0; round < rounds; round++) {
    cheapest_length_symbols(lengths, base, n, price, plan);
    fit_bit_lengths(plan);
    if (plan.bits >= best.bits) break;
    for (uint32_t k = 0; k < BIT_LENGTH_SYMBOLS; k++)
      price[k] = plan.bit_lengths[k] ? plan.bit_lengths[k] : UNSEEN_SYMBOL_BITS;
    copy_plan(plan, best);
  }
}

void assign_table_codes(CodeTables& tables) {
  if (tables.audio) {
    for (int c = 0; c < tables.channel_count; c++)
      assign_canonical_codes(tables.lengths + c * AUDIO_SYMBOLS, AUDIO_SYMBOLS,
                             tables.codes + c * AUDIO_SYMBOLS);
  } else {
    assign_canonical_codes(tables.lengths, MAIN_SYMBOLS, tables.codes);
    assign_canonical_codes(tables.lengths + DISTANCE_TABLE_START, DISTANCE_SYMBOLS,
                           tables.codes + DISTANCE_TABLE_START);
    assign_canonical_codes(tables.lengths + REUSE_TABLE_START, REUSE_LENGTH_SYMBOLS,
                           tables.codes + REUSE_TABLE_START);
  }
}

// Sizes of headers planned in ESTIMATE_ROUNDS, by the lengths and the base
// they were planned for: -m best prices the same tables again and again (its
// splitter's rounds, the evened-out codes of each block, the same block
// against different tables before it), and a plan costs far more than
// looking one up. Direct-mapped by a hash, each entry with its whole key,
// in static storage: nothing is allocated per table priced.
struct PricedHeader {
  uint64_t hash;
  uint64_t bits;
  int n;                            // 0: unused
  uint8_t key[2 * MAX_TABLE_SIZE];  // the lengths, then the base
};
constexpr size_t PRICED_HEADERS = 256;
PricedHeader priced_headers[PRICED_HEADERS];

// plan_header(lengths, base, n, ESTIMATE_ROUNDS).bits, planned once per key.
uint64_t estimated_header_bits(const uint8_t* lengths, const uint8_t* base, int n) {
  uint64_t hash = hash_bytes(base, size_t(n), hash_bytes(lengths, size_t(n), uint64_t(n)));
  PricedHeader& e = priced_headers[hash % PRICED_HEADERS];
  if (e.hash == hash && e.n == n && memcmp(e.key, lengths, size_t(n)) == 0 &&
      memcmp(e.key + n, base, size_t(n)) == 0)
    return e.bits;
  HeaderPlan plan;
  plan_header(lengths, base, n, ESTIMATE_ROUNDS, plan);
  e.hash = hash;
  e.bits = plan.bits;
  e.n = n;
  memcpy(e.key, lengths, size_t(n));
  memcpy(e.key + n, base, size_t(n));
  return plan.bits;
}

}  // namespace

void reset_code_tables(CodeTables& tables) {
  memset(&tables, 0, sizeof tables);
  tables.channel_count = 1;
  tables.known = MAX_TABLE_SIZE;
}

uint64_t table_header_bits(bool audio, int channels, const uint8_t* lengths,
                           const uint8_t* previous) {
  int n = table_size(audio, channels);
  static const uint8_t zeros[MAX_TABLE_SIZE] = {0};
  uint64_t bits = std::min(estimated_header_bits(lengths, zeros, n),
                           estimated_header_bits(lengths, previous, n));
  return bits + 2 + (audio ? 2 : 0);
}

void write_table_header(BitWriter& w, CodeTables& tables, bool audio, int channels,
                        const uint8_t* lengths, bool thorough) {
  int rounds = thorough ? HEADER_ROUNDS : QUICK_ROUNDS;
  int n = table_size(audio, channels);
  static const uint8_t zeros[MAX_TABLE_SIZE] = {0};
  HeaderPlan plan, kept;
  plan_header(lengths, zeros, n, rounds, plan);
  bool keep = false;
  // Against lengths all zero (a stream's first header) keeping codes the
  // same as starting afresh.
  if (n <= tables.known && memcmp(tables.lengths, zeros, size_t(n)) != 0) {
    plan_header(lengths, tables.lengths, n, rounds, kept);
    if (kept.bits < plan.bits) {
      copy_plan(kept, plan);
      keep = true;
    }
  }

  put_bits(w, audio, 1);
  put_bits(w, keep, 1);
  if (audio) put_bits(w, uint32_t(channels - 1), 2);
  for (uint8_t length : plan.bit_lengths) put_bits(w, length, 4);
  uint16_t codes[BIT_LENGTH_SYMBOLS];
  assign_canonical_codes(plan.bit_lengths, BIT_LENGTH_SYMBOLS, codes);
  for (int k = 0; k < plan.count; k++) {
    const LengthSymbol& s = plan.symbols[k];
    put_bits(w, codes[s.symbol], plan.bit_lengths[s.symbol]);
    if (s.symbol >= REPEAT_PREVIOUS)
      put_bits(w, s.extra, run_extra_bits[s.symbol - REPEAT_PREVIOUS]);
  }

  tables.audio = audio;
  if (audio) {
    tables.channel_count = channels;
    if (tables.current_channel >= channels) tables.current_channel = 0;
  }
  memcpy(tables.lengths, lengths, size_t(n));
  memset(tables.lengths + n, 0, size_t(MAX_TABLE_SIZE - n));
  tables.known = n;
  assign_table_codes(tables);
}

}  // namespace encoder
}  // namespace rar
