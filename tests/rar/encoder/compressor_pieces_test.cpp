// The compressor's pieces against the format: code lengths, canonical codes,
// slot lookups, table header sizes, the audio predictor against the
// player's decoder, and the parser's use of every kind of LZ symbol.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compressor_data.h"
#include "rar/decoder/audio_unpack.h"
#include "rar/decoder/unpack_state.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/encoder/audio_encoder.h"
#include "rar/encoder/huffman_lengths.h"
#include "rar/encoder/lz_parser.h"
#include "rar/encoder/match_finder.h"
#include "rar/encoder/table_header.h"
#include "rar/format/rar20_format.h"

using namespace rar;
using compressor_test::Bytes;

namespace {

// Sum of 2^-length over the coded symbols, in units of 2^-15.
uint32_t kraft_sum(const std::vector<uint8_t>& lengths) {
  uint32_t sum = 0;
  for (uint8_t l : lengths)
    if (l) sum += 1u << (15 - l);
  return sum;
}

TEST(CompressorCodeLengths, StayWithinTheLimitAndFormCompleteCodes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> counts;
    int max_bits;
  };
  std::vector<uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 40)
    fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
  std::vector<uint32_t> wide(1028, 0);
  for (size_t i = 0; i < wide.size(); i += 3) wide[i] = uint32_t(i * 7 + 1);
  const Case cases[] = {
      {"fibonacci, 40 symbols (unlimited depth would be 39)", fibonacci, 15},
      {"fibonacci for the 19-symbol code-length code",
       {fibonacci.begin(), fibonacci.begin() + 19},
       15},
      {"four equal counts", {5, 5, 5, 5}, 15},
      {"a 1028-symbol audio alphabet with gaps", wide, 15},
      {"tight limit", {1, 1, 2, 4, 8, 16, 32, 64}, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.counts.size());
    build_code_lengths(c.counts.data(), int(c.counts.size()), c.max_bits, lengths.data());
    for (size_t i = 0; i < lengths.size(); i++) {
      EXPECT_LE(lengths[i], c.max_bits) << c.what;
      EXPECT_EQ(lengths[i] == 0, c.counts[i] == 0) << c.what << " symbol " << i;
    }
    EXPECT_EQ(kraft_sum(lengths), 1u << 15) << c.what;
  }
}

TEST(CompressorCodeLengths, GiveALoneSymbolOneBitAndNoneToUnusedOnes) {
  uint32_t counts[5] = {0, 0, 9, 0, 0};
  uint8_t lengths[5];
  build_code_lengths(counts, 5, 15, lengths);
  EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 5), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
  uint32_t none[3] = {0, 0, 0};
  build_code_lengths(none, 3, 15, lengths);
  EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 3), (std::vector<uint8_t>{0, 0, 0}));
}

// A code is the same whatever was built before it: more codes than the
// compressor remembers, of every alphabet size it uses, some with the same
// counts under another length limit, built forwards and then backwards.
TEST(CompressorCodeLengths, DoNotDependOnTheCodesBuiltBefore) {
  const int sizes[] = {298, 48, 28, 19, 257, 1028};
  struct Built {
    std::vector<uint32_t> counts;
    int max_bits;
    std::vector<uint8_t> lengths;
  };
  std::vector<Built> built;
  uint32_t seed = 777;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int k = 0; k < 600; k++) {
    Built b;
    b.counts.resize(size_t(sizes[k % 6]));
    for (uint32_t& c : b.counts) c = next() % 4 ? 0 : 1 + next() % (k % 3 ? 50 : 5000);
    b.max_bits = k % 2 ? 15 : 7;
    if (k % 10 == 9) b.counts = built[size_t(k - 1)].counts;  // under the other limit
    b.lengths.resize(b.counts.size());
    build_code_lengths(b.counts.data(), int(b.counts.size()), b.max_bits, b.lengths.data());
    built.push_back(b);
  }
  for (size_t k = built.size(); k-- > 0;) {
    const Built& b = built[k];
    std::vector<uint8_t> again(b.counts.size());
    build_code_lengths(b.counts.data(), int(b.counts.size()), b.max_bits, again.data());
    EXPECT_EQ(again, b.lengths) << k;
  }
}

TEST(CompressorCodeLengths, CanonicalCodesFollowTheDecodersOrder) {
  uint8_t lengths[4] = {1, 2, 3, 3};
  uint16_t codes[4];
  assign_canonical_codes(lengths, 4, codes);
  EXPECT_EQ(std::vector<uint16_t>(codes, codes + 4), (std::vector<uint16_t>{0, 2, 6, 7}));
  uint8_t gaps[4] = {0, 2, 0, 1};  // symbol 3 first, then symbol 1
  assign_canonical_codes(gaps, 4, codes);
  EXPECT_EQ(codes[3], 0);
  EXPECT_EQ(codes[1], 2);
}

TEST(CompressorSlots, InvertTheBaseTables) {
  for (uint32_t v = 0; v <= MAX_CODED_LENGTH; v++) {
    int s = length_slot(v);
    ASSERT_GE(v, length_base[s]) << v;
    ASSERT_LT(v, uint32_t(length_base[s]) + (1u << length_bits[s])) << v;
  }
  for (uint32_t d = 1; d <= WINDOW_SIZE; d++) {
    int s = distance_slot(d);
    ASSERT_GE(d - 1, distance_base[s]) << d;
    ASSERT_LT(d - 1, distance_base[s] + (1u << distance_bits[s])) << d;
  }
  for (uint32_t d = 1; d <= 256; d++) {
    int s = short_distance_slot(d);
    ASSERT_GE(d - 1, short_distance_base[s]) << d;
    ASSERT_LT(d - 1, uint32_t(short_distance_base[s]) + (1u << short_distance_bits[s])) << d;
  }
}

// The decoder, fed the encoder's symbols byte by byte, must give back every
// byte, through weight adaptation and changes of the channel count.
TEST(CompressorAudio, PredictorStaysInStepWithTheDecoder) {
  rar::reset_unpack_state();
  AudioState encoder = {};
  Bytes data = compressor_test::pcm_bytes(60000, 1);
  Bytes noise = compressor_test::noise_bytes(4000, 2);
  data.insert(data.begin() + 30000, noise.begin(), noise.end());
  const int channel_counts[] = {4, 1, 2, 4, 3};
  size_t i = 0;
  for (int channels : channel_counts) {
    int channel = 0;
    for (size_t end = i + data.size() / 5; i < end; i++) {
      uint8_t symbol = encode_audio_byte(encoder, channel, data[i]);
      rar::unpack_state().current_channel = channel;
      ASSERT_EQ(rar::decode_audio_byte(symbol), data[i])
          << "byte " << i << ", " << channels << " channels";
      channel = (channel + 1) % channels;
    }
  }
  for (uint32_t c = 0; c < MAX_CHANNELS; c++)
    EXPECT_EQ(memcmp(&encoder.channels[c], &rar::unpack_state().audio_channels[c],
                     sizeof(rar::AudioChannel)),
              0)
        << "channel " << c;
  rar::reset_unpack_state();
}

// The run coder, which sums each channel's errors a period at a time, must
// leave every symbol, count and bit of the predictor state as the byte
// coder does: runs that start and end inside a period and inside a frame,
// periods a run leaves half summed, for each channel count.
TEST(CompressorAudio, RunsCodeAsByteByByte) {
  Bytes data = compressor_test::pcm_bytes(6000, 2);
  Bytes noise = compressor_test::noise_bytes(1500, 3);
  data.insert(data.begin() + 2500, noise.begin(), noise.end());
  const uint32_t runs[] = {1, 37, 64, 5, 200, 31, 33, 1000, 3, 2000, 7, 4119};
  for (int channels : {1, 2, 4}) {
    SCOPED_TRACE(channels);
    AudioState by_run = {}, by_byte = {};
    std::vector<uint32_t> run_counts(MAX_TABLE_SIZE), byte_counts(MAX_TABLE_SIZE);
    int run_channel = 0, byte_channel = 0;
    uint32_t at = 0;
    for (uint32_t size : runs) {
      ASSERT_LE(at + size, data.size());
      std::vector<uint8_t> symbols(size);
      encode_audio_run(by_run, run_channel, channels, data.data() + at, size, symbols.data(),
                       run_counts.data());
      for (uint32_t i = 0; i < size; i++) {
        uint8_t symbol = encode_audio_byte(by_byte, byte_channel, data[at + i]);
        byte_counts[size_t(byte_channel) * AUDIO_SYMBOLS + symbol]++;
        ASSERT_EQ(symbols[i], symbol) << "byte " << at + i;
        byte_channel = (byte_channel + 1) % channels;
      }
      at += size;
      ASSERT_EQ(run_channel, byte_channel);
      ASSERT_EQ(memcmp(&by_run, &by_byte, sizeof by_run), 0) << "after byte " << at;
    }
    EXPECT_EQ(run_counts, byte_counts);
  }
}

// The size table_header_bits prices a header at lies between the headers
// written in one round and thoroughly, and does not depend on what was
// priced before it: more tables than the compressor remembers sizes of,
// some sharing their lengths or their base with others, priced forwards
// and then backwards.
TEST(CompressorTableHeader, PricedSizeLiesBetweenTheWrittenOnesWhateverCameBefore) {
  const int n = int(LZ_TABLE_SIZE);
  std::vector<std::vector<uint8_t>> tables;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int t = 0; t < 200; t++) {
    std::vector<uint8_t> lengths(size_t(n), 0);
    int runs = 1 + t % 9;  // from few long runs to many short ones
    for (int i = 0; i < n;) {
      int run = 1 + int(next() % uint32_t(2 * n / (runs * 4) + 1));
      uint8_t length = next() % 3 == 0 ? 0 : uint8_t(1 + next() % 15);
      for (; run > 0 && i < n; run--) lengths[size_t(i++)] = length;
    }
    tables.push_back(lengths);
  }
  // Pairs of a table and the one it is coded against.
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t t = 0; t < tables.size(); t++) {
    pairs.push_back({t, t == 0 ? 0 : t - 1});
    pairs.push_back({t, (t * 7 + 3) % tables.size()});
  }
  std::vector<uint64_t> priced;
  for (const auto& p : pairs)
    priced.push_back(table_header_bits(false, 1, tables[p.first].data(), tables[p.second].data()));
  for (size_t k = pairs.size(); k-- > 0;) {
    const auto& p = pairs[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(table_header_bits(false, 1, tables[p.first].data(), tables[p.second].data()),
              priced[k]);
    uint64_t written[2];
    for (bool thorough : {false, true}) {
      CodeTables in_force;
      reset_code_tables(in_force);
      BitWriter w;
      write_table_header(w, in_force, false, 1, tables[p.second].data(), true);
      uint64_t before = bits_written(w);
      write_table_header(w, in_force, false, 1, tables[p.first].data(), thorough);
      written[thorough] = bits_written(w) - before;
    }
    EXPECT_LE(written[1], priced[k]);
    EXPECT_GE(written[0], priced[k]);
  }
}

// Both parsers, on data where each kind of symbol is the cheapest
// somewhere, use every kind; the near-optimal one, priced by its own
// counts, comes out no costlier than the lazy one.
TEST(CompressorParser, UsesEveryKindOfLzSymbol) {
  Bytes data = compressor_test::every_kind_of_match();
  double lazy_bits = 0;
  for (bool optimal : {false, true}) {
    SCOPED_TRACE(optimal ? "near-optimal" : "lazy");
    match_finder_reset(16, optimal ? 256 : 0);
    uint32_t start = match_finder_begin_member();
    match_finder_extend(data.data(), uint32_t(data.size()), start);
    uint32_t end = start + uint32_t(data.size());
    LzState lz = {};
    LzRun run = {};
    ParseLevel level = {16, 260, true, true};
    if (optimal) {
      LzCandidates candidates;
      gather_candidates(level, start, end, candidates);
      parse_lz_optimal(lz, candidates, nullptr, 4, run);
      EXPECT_LE(lz_run_bits(run), lazy_bits);
    } else {
      parse_lz(level, lz, start, end, 8, run);
      lazy_bits = lz_run_bits(run);
    }

    uint32_t repeat = run.counts[REPEAT_LAST_MATCH], old = 0, short_matches = 0, matches = 0;
    for (uint32_t s = OLD_DISTANCE_FIRST; s < SHORT_MATCH_FIRST; s++) old += run.counts[s];
    for (uint32_t s = SHORT_MATCH_FIRST; s < LZ_NEW_TABLES; s++) short_matches += run.counts[s];
    for (uint32_t s = MATCH_FIRST; s < MAIN_SYMBOLS; s++) matches += run.counts[s];
    EXPECT_GT(repeat, 0u);
    EXPECT_GT(old, 0u);
    EXPECT_GT(short_matches, 0u);
    EXPECT_GT(matches, 0u);
    EXPECT_GT(run.counts[DISTANCE_TABLE_START + distance_slot(290000)], 0u);
    EXPECT_EQ(run.counts[LZ_NEW_TABLES], 0u);  // the block writer's business
  }
  match_finder_reset(16, 0);
}

}  // namespace
