#include "tools/dispack/compressor/table_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/dispack/compressor/huffman_lengths.h"

namespace rar20 {

namespace {

// The longest run a run symbol codes.
int run_max_length(uint32_t symbol) {
  uint32_t k = symbol - REPEAT_PREVIOUS;
  return int(run_min_length[k] + (1u << run_extra_bits[k]) - 1);
}

struct LengthSymbol {
  uint8_t symbol;  // 0..18
  uint8_t extra;   // the run's extra bits, for REPEAT_PREVIOUS .. LONG_ZERO_RUN
};

struct HeaderPlan {
  std::vector<LengthSymbol> symbols;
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
// `price` (bits of each symbol's code with its extra bits): a shortest path
// over the positions, each reached by a difference to the base, a run of the
// length before (16) or a run of zeros (17, 18). The decoder clips a run at
// the table's end, so there a run may be shorter than its minimum.
std::vector<LengthSymbol> cheapest_length_symbols(const uint8_t* lengths, const uint8_t* base,
                                                  int n, const uint32_t* price) {
  struct Step {
    uint32_t cost;
    uint16_t run;  // positions this step codes
    LengthSymbol symbol;
  };
  std::vector<Step> best(size_t(n) + 1, Step{UINT32_MAX, 0, {0, 0}});
  best[0].cost = 0;
  auto relax = [&](int i, int run, uint8_t symbol, int extra) {
    uint32_t cost = best[size_t(i)].cost + price[symbol] +
                    (symbol >= REPEAT_PREVIOUS ? run_extra_bits[symbol - REPEAT_PREVIOUS] : 0);
    Step& to = best[size_t(i + run)];
    if (cost < to.cost) to = {cost, uint16_t(run), {symbol, uint8_t(extra)}};
  };
  // How many lengths from each position on equal it.
  std::vector<int> same_from(size_t(n) + 1, 0);
  for (int i = n - 1; i >= 0; i--)
    same_from[size_t(i)] =
        1 + (i + 1 < n && lengths[i + 1] == lengths[i] ? same_from[size_t(i + 1)] : 0);
  for (int i = 0; i < n; i++) {
    relax(i, 1, uint8_t((lengths[i] - base[i]) & 15), 0);
    // A run of the length before (of zeros at the start).
    uint8_t before = i > 0 ? lengths[i - 1] : 0;
    int same =
        lengths[i] == before ? std::min(same_from[size_t(i)], run_max_length(REPEAT_PREVIOUS)) : 0;
    for (int run = run_min_length[0]; run <= same; run++)
      relax(i, run, REPEAT_PREVIOUS, run - run_min_length[0]);
    if (same > 0 && same < run_min_length[0] && i + same == n) relax(i, same, REPEAT_PREVIOUS, 0);
    if (lengths[i] != 0) continue;
    int zeros = same_from[size_t(i)];
    for (int run = run_min_length[1]; run <= std::min(zeros, run_max_length(SHORT_ZERO_RUN)); run++)
      relax(i, run, SHORT_ZERO_RUN, run - run_min_length[1]);
    // Every long run costs the same: only the longest few are worth trying
    // (a shorter one only to leave a remainder for the others).
    int longest = std::min(zeros, run_max_length(LONG_ZERO_RUN));
    for (int run = std::max(int(run_min_length[2]), longest - run_max_length(SHORT_ZERO_RUN));
         run <= longest; run++)
      relax(i, run, LONG_ZERO_RUN, run - run_min_length[2]);
    if (zeros < run_min_length[1] && i + zeros == n) relax(i, zeros, SHORT_ZERO_RUN, 0);
  }
  std::vector<LengthSymbol> out;
  for (int i = n; i > 0; i -= best[size_t(i)].run) out.push_back(best[size_t(i)].symbol);
  std::reverse(out.begin(), out.end());
  return out;
}

// The code-length code fitted to `symbols`, and the header's size with it.
void fit_bit_lengths(HeaderPlan& plan) {
  uint32_t counts[BIT_LENGTH_SYMBOLS] = {0};
  for (const LengthSymbol& s : plan.symbols) counts[s.symbol]++;
  build_code_lengths(counts, BIT_LENGTH_SYMBOLS, MAX_CODE_BITS, plan.bit_lengths);
  plan.bits = 4 * BIT_LENGTH_SYMBOLS;
  for (const LengthSymbol& s : plan.symbols)
    plan.bits += plan.bit_lengths[s.symbol] +
                 (s.symbol >= REPEAT_PREVIOUS ? run_extra_bits[s.symbol - REPEAT_PREVIOUS] : 0);
}

// The smallest header found for `lengths` against `base`: symbols chosen
// under the prices of the code fitted to the round before, starting from
// even prices.
HeaderPlan plan_header(const uint8_t* lengths, const uint8_t* base, int n, int rounds) {
  uint32_t price[BIT_LENGTH_SYMBOLS];
  std::fill(price, price + BIT_LENGTH_SYMBOLS, 5u);
  HeaderPlan best;
  best.bits = UINT64_MAX;
  for (int round = 0; round < rounds; round++) {
    HeaderPlan plan;
    plan.symbols = cheapest_length_symbols(lengths, base, n, price);
    fit_bit_lengths(plan);
    if (plan.bits >= best.bits) break;
    for (uint32_t k = 0; k < BIT_LENGTH_SYMBOLS; k++)
      price[k] = plan.bit_lengths[k] ? plan.bit_lengths[k] : UNSEEN_SYMBOL_BITS;
    best = std::move(plan);
  }
  return best;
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
  uint64_t bits = std::min(plan_header(lengths, zeros, n, ESTIMATE_ROUNDS).bits,
                           plan_header(lengths, previous, n, ESTIMATE_ROUNDS).bits);
  return bits + 2 + (audio ? 2 : 0);
}

void write_table_header(BitWriter& w, CodeTables& tables, bool audio, int channels,
                        const uint8_t* lengths, bool thorough) {
  int rounds = thorough ? HEADER_ROUNDS : QUICK_ROUNDS;
  int n = table_size(audio, channels);
  static const uint8_t zeros[MAX_TABLE_SIZE] = {0};
  HeaderPlan plan = plan_header(lengths, zeros, n, rounds);
  bool keep = false;
  // Against lengths all zero (a stream's first header) keeping codes the
  // same as starting afresh.
  if (n <= tables.known && memcmp(tables.lengths, zeros, size_t(n)) != 0) {
    HeaderPlan kept = plan_header(lengths, tables.lengths, n, rounds);
    if (kept.bits < plan.bits) {
      plan = kept;
      keep = true;
    }
  }

  put_bits(w, audio, 1);
  put_bits(w, keep, 1);
  if (audio) put_bits(w, uint32_t(channels - 1), 2);
  for (uint8_t length : plan.bit_lengths) put_bits(w, length, 4);
  uint16_t codes[BIT_LENGTH_SYMBOLS];
  assign_canonical_codes(plan.bit_lengths, BIT_LENGTH_SYMBOLS, codes);
  for (const LengthSymbol& s : plan.symbols) {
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

}  // namespace rar20
