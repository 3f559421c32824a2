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

// The code-length symbols for `lengths` against `base`: zero runs with 17
// and 18, runs of the length before with 16, anything else as a difference.
std::vector<LengthSymbol> length_symbols(const uint8_t* lengths, const uint8_t* base, int n) {
  std::vector<LengthSymbol> out;
  int i = 0;
  while (i < n) {
    int run = 1;
    if (lengths[i] == 0) {
      while (i + run < n && lengths[i + run] == 0) run++;
      if (run >= run_min_length[2]) {
        run = std::min(run, run_max_length(LONG_ZERO_RUN));
        out.push_back({LONG_ZERO_RUN, uint8_t(run - run_min_length[2])});
        i += run;
        continue;
      }
      if (run >= run_min_length[1]) {
        out.push_back({SHORT_ZERO_RUN, uint8_t(run - run_min_length[1])});
        i += run;
        continue;
      }
    } else if (i > 0) {
      run = 0;
      while (i + run < n && lengths[i + run] == lengths[i - 1]) run++;
      if (run >= run_min_length[0]) {
        run = std::min(run, run_max_length(REPEAT_PREVIOUS));
        out.push_back({REPEAT_PREVIOUS, uint8_t(run - run_min_length[0])});
        i += run;
        continue;
      }
    }
    out.push_back({uint8_t((lengths[i] - base[i]) & 15), 0});
    i++;
  }
  return out;
}

struct HeaderPlan {
  std::vector<LengthSymbol> symbols;
  uint8_t bit_lengths[BIT_LENGTH_SYMBOLS];
  uint64_t bits;
};

HeaderPlan plan_header(const uint8_t* lengths, const uint8_t* base, int n) {
  HeaderPlan plan;
  plan.symbols = length_symbols(lengths, base, n);
  uint32_t counts[BIT_LENGTH_SYMBOLS] = {0};
  for (const LengthSymbol& s : plan.symbols) counts[s.symbol]++;
  build_code_lengths(counts, BIT_LENGTH_SYMBOLS, MAX_CODE_BITS, plan.bit_lengths);
  plan.bits = 4 * BIT_LENGTH_SYMBOLS;
  for (const LengthSymbol& s : plan.symbols)
    plan.bits += plan.bit_lengths[s.symbol] +
                 (s.symbol >= REPEAT_PREVIOUS ? run_extra_bits[s.symbol - REPEAT_PREVIOUS] : 0);
  return plan;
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
  uint64_t bits =
      std::min(plan_header(lengths, zeros, n).bits, plan_header(lengths, previous, n).bits);
  return bits + 2 + (audio ? 2 : 0);
}

void write_table_header(BitWriter& w, CodeTables& tables, bool audio, int channels,
                        const uint8_t* lengths) {
  int n = table_size(audio, channels);
  static const uint8_t zeros[MAX_TABLE_SIZE] = {0};
  HeaderPlan plan = plan_header(lengths, zeros, n);
  bool keep = false;
  if (n <= tables.known) {
    HeaderPlan kept = plan_header(lengths, tables.lengths, n);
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
