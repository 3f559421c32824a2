// Bit input, canonical Huffman tables and table headers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "rar/reader/archive_headers.h"
#include "rar/decoder/bit_input.h"
#include "rar/decoder/code_tables.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/decoder/decoder_testing.h"
#include "unpack_stream.h"

using namespace rar;
using namespace unpack_test;

namespace {

class UnpackTables : public ::testing::Test {
 protected:
  void SetUp() override { reset_unpack_state(); }

  // Puts `bytes` at the start of the input buffer, read from bit 0.
  static void load(const std::vector<uint8_t>& bytes) {
    UnpackState& u = unpack_state();
    memset(u.in_buf, 0, sizeof u.in_buf);
    memcpy(u.in_buf, bytes.data(), bytes.size());
    u.in_pos = 0;
    u.in_bit = 0;
    u.in_top = int32_t(bytes.size());
  }
  static uint32_t bits_consumed() { return unpack_state().in_pos * 8 + unpack_state().in_bit; }
  static uint32_t bits_written(const BitWriter& w) {
    return uint32_t(w.bytes.size() * 8 - (8 - w.used) % 8);
  }
};

// The code length as the comparison tree of depth four finds it.
uint32_t tree_code_length(const DecodeTable& t, uint32_t f) {
  const uint32_t* l = t.limits;
  if (f < l[8]) {
    if (f < l[4]) {
      if (f < l[2]) return f < l[1] ? 1 : 2;
      return f < l[3] ? 3 : 4;
    }
    if (f < l[6]) return f < l[5] ? 5 : 6;
    return f < l[7] ? 7 : 8;
  }
  if (f < l[12]) {
    if (f < l[10]) return f < l[9] ? 9 : 10;
    return f < l[11] ? 11 : 12;
  }
  if (f < l[14]) return f < l[13] ? 13 : 14;
  return 15;
}

TEST_F(UnpackTables, BuildsCanonicalLimitsAndSymbolOrder) {
  DecodeTable& t = unpack_state().main_table;
  const uint8_t lengths[] = {1, 2, 3, 3};
  build_decode_table(lengths, t, 4);
  EXPECT_EQ(t.limits[0], 0u);
  EXPECT_EQ(t.limits[1], 0x8000u);
  EXPECT_EQ(t.limits[2], 0xC000u);
  for (int k = 3; k <= 15; k++) EXPECT_EQ(t.limits[k], 0xFFFFu) << k;
  EXPECT_EQ(t.first_index[1], 0u);
  EXPECT_EQ(t.first_index[2], 1u);
  EXPECT_EQ(t.first_index[3], 2u);

  // Codes 0, 10, 110, 111; the all-ones pattern is the last code.
  struct Case {
    uint8_t byte;
    uint32_t symbol, bits;
  };
  for (Case c : {Case{0x00, 0, 1}, Case{0x80, 1, 2}, Case{0xC0, 2, 3}, Case{0xFF, 3, 3}}) {
    load({c.byte, 0xFF, 0xFF});
    EXPECT_EQ(decode_symbol(unpack_state(), t), c.symbol) << int(c.byte);
    EXPECT_EQ(bits_consumed(), c.bits) << int(c.byte);
  }

  const uint8_t equal[] = {2, 2, 2, 2};
  build_decode_table(equal, t, 4);
  for (uint32_t s = 0; s < 4; s++) {
    load({uint8_t(s << 6)});
    EXPECT_EQ(decode_symbol(unpack_state(), t), s);
  }

  const uint8_t gaps[] = {0, 2, 0, 1};
  build_decode_table(gaps, t, 4);
  EXPECT_EQ(t.symbols[0], 3u);
  EXPECT_EQ(t.symbols[1], 1u);
}

// The lookup table must give exactly what the comparison tree gives, for
// every pattern, on complete, incomplete and over-subscribed length sets,
// including stale symbols left by an earlier build of the same table.
TEST_F(UnpackTables, QuickLookupMatchesComparisonTreeOnEveryPattern) {
  std::mt19937 rng(2024);
  DecodeTable& t = unpack_state().main_table;
  const uint32_t sizes[] = {19, 48, 257, 298};
  for (int round = 0; round < 160; round++) {
    uint32_t n = sizes[rng() % 4];
    std::vector<uint8_t> lengths(n, 0);
    switch (round % 4) {
      case 0:  // sparse, any length
        for (auto& l : lengths) l = rng() % 3 == 0 ? uint8_t(rng() % 16) : 0;
        break;
      case 1:  // long codes only
        for (auto& l : lengths) l = uint8_t(9 + rng() % 7);
        break;
      case 2:  // a complete set: 1, 2, ..., then two of the longest
        for (uint32_t i = 0; i < n && i < 15; i++) lengths[i] = uint8_t(i + 1 < 15 ? i + 1 : 15);
        if (n > 15) lengths[15] = 15;
        std::shuffle(lengths.begin(), lengths.end(), rng);
        break;
      default:  // dense and over-subscribed
        for (auto& l : lengths) l = uint8_t(rng() % 16);
        break;
    }
    if (round == 0) lengths.assign(n, 0);  // nothing coded at all
    build_decode_table(lengths.data(), t, n);

    for (uint32_t f = 0; f < 0x10000; f += 2) {
      uint32_t k = tree_code_length(t, f);
      uint32_t j = ((f - t.limits[k - 1]) >> (16 - k)) + t.first_index[k];
      uint32_t want = t.symbols[j < t.symbol_count ? j : 0];
      load({uint8_t(f >> 8), uint8_t(f), 0x5A});
      ASSERT_EQ(decode_symbol(unpack_state(), t), want) << "round " << round << " pattern " << f;
      ASSERT_EQ(bits_consumed(), k) << "round " << round << " pattern " << f;
    }
  }
}

TEST_F(UnpackTables, PeekReadsThreeBytesFromTheBitPosition) {
  load({0x81, 0xA5, 0xFE});
  unpack_state().in_bit = 7;
  // Last bit of 0x81, all of 0xA5, the first seven bits of 0xFE.
  EXPECT_EQ(peek_bits(unpack_state()), 0xD2FFu);
  EXPECT_EQ(read_bits(unpack_state(), 3), 6u);
  EXPECT_EQ(unpack_state().in_pos, 1u);
  EXPECT_EQ(unpack_state().in_bit, 2u);
}

uint32_t no_input(uint8_t*, uint32_t) { return 0; }

// The input has nothing here, so every read gets nothing.
TEST_F(UnpackTables, RefillKeepsTheLast32BytesAndStopsAfterTwoEmptyReads) {
  UnpackState& u = unpack_state();
  u.io.read_packed = no_input;
  for (uint32_t i = 0; i < IN_BUF_SIZE; i++) u.in_buf[i] = uint8_t(i * 7);
  u.in_pos = 8163;
  u.in_bit = 5;
  unpack_state().remaining = 100;
  refill_input(unpack_state(), 0);
  EXPECT_EQ(u.in_pos, 3u);
  EXPECT_EQ(u.in_bit, 5u);
  EXPECT_EQ(u.in_top, 3);  // an empty read leaves in_top at in_pos
  for (uint32_t i = 0; i < IN_BUF_KEEP; i++) EXPECT_EQ(u.in_buf[i], uint8_t((8160 + i) * 7));
  EXPECT_EQ(u.in_buf[40], uint8_t(40 * 7));  // not delivered: left as it was
  EXPECT_EQ(unpack_state().remaining, 100);

  // A whole buffer of left-over bytes later, the member is ended.
  u.in_pos = 8170;
  refill_input(unpack_state(), 0);
  EXPECT_EQ(unpack_state().remaining, -1);
}

TEST_F(UnpackTables, HeaderWithoutKeepCodesEachLengthAndCutsRunsAtTheEnd) {
  BitWriter w;
  put_header_start(w, false, false);
  put_length_symbol(w, 16, 0);    // a repeat at position 0 repeats length 0
  put_length_symbol(w, 7);        // position 3
  put_length_symbol(w, 16, 3);    // 6 more sevens: 4..9
  put_length_symbol(w, 17, 7);    // 10 zeros: 10..19
  put_length_symbol(w, 15);       // 20
  put_length_symbol(w, 18, 127);  // 138 zeros: 21..158
  put_length_symbol(w, 18, 127);  // 159..296
  put_length_symbol(w, 18, 56);   // 67 zeros: 297..363
  put_length_symbol(w, 18, 127);  // 138 asked, 10 left: ends the header
  put_length_symbol(w, 9);        // not part of the header
  for (int i = 0; i < 1028; i++) unpack_state().previous_lengths[i] = 3;
  load(w.bytes);
  read_code_tables(unpack_state());

  const uint8_t* p = unpack_state().previous_lengths;
  for (int i = 0; i < 3; i++) EXPECT_EQ(p[i], 0) << i;
  for (int i = 3; i < 10; i++) EXPECT_EQ(p[i], 7) << i;
  for (int i = 10; i < 20; i++) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[20], 15);
  for (int i = 21; i < 374; i++) ASSERT_EQ(p[i], 0) << i;
  for (int i = 374; i < 1028; i++) ASSERT_EQ(p[i], 0) << i;  // keep = 0 cleared them
  EXPECT_EQ(bits_consumed(), bits_written(w) - LENGTH_SYMBOL_BITS);
  EXPECT_EQ(unpack_state().audio_mode, 0);

  // Seven 7-bit codes come first; position 20 holds the only 15-bit code.
  EXPECT_EQ(unpack_state().main_table.symbols[unpack_state().main_table.first_index[15]], 20u);
}

TEST_F(UnpackTables, HeaderWithKeepAddsToPreviousLengthsModulo16) {
  std::vector<uint8_t> previous;
  std::vector<uint8_t> first(LZ_TABLE_SIZE, 0);
  first[0] = 15;
  first[1] = 4;
  std::vector<uint8_t> second(LZ_TABLE_SIZE, 0);
  second[0] = 2;  // 15 + 3
  second[1] = 4;  // 4 + 0
  BitWriter w;
  put_header(w, false, false, 1, first, previous);
  put_header(w, false, true, 1, second, previous);
  load(w.bytes);
  read_code_tables(unpack_state());
  read_code_tables(unpack_state());
  EXPECT_EQ(unpack_state().previous_lengths[0], 2);
  EXPECT_EQ(unpack_state().previous_lengths[1], 4);
  EXPECT_EQ(bits_consumed(), bits_written(w));
}

TEST_F(UnpackTables, AudioHeaderSetsChannelsAndKeepsTheCurrentChannelWhenItFits) {
  struct Case {
    uint32_t channels;
    int32_t count, current_after;
  };
  for (Case c : {Case{4, 4, 2}, Case{3, 3, 2}, Case{2, 2, 0}, Case{1, 1, 0}}) {
    std::vector<uint8_t> previous;
    BitWriter w;
    put_header(w, true, false, c.channels, std::vector<uint8_t>(257 * c.channels, 8), previous);
    load(w.bytes);
    unpack_state().current_channel = 2;
    read_code_tables(unpack_state());
    EXPECT_NE(unpack_state().audio_mode, 0);
    EXPECT_EQ(unpack_state().channel_count, c.count);
    EXPECT_EQ(unpack_state().current_channel, c.current_after) << c.channels;
    EXPECT_EQ(bits_consumed(), bits_written(w)) << c.channels;
  }

  // An LZ header leaves both alone.
  std::vector<uint8_t> previous;
  BitWriter w;
  put_header(w, false, false, 1, LzCodes().lengths(), previous);
  load(w.bytes);
  unpack_state().current_channel = 1;
  read_code_tables(unpack_state());
  EXPECT_EQ(unpack_state().audio_mode, 0);
  EXPECT_EQ(unpack_state().channel_count, 1);
  EXPECT_EQ(unpack_state().current_channel, 1);
}

// An LZ header writes 374 lengths; the 4-channel audio lengths beyond keep
// their values, so a later 4-channel header with keep adds to them.
TEST_F(UnpackTables, PositionsPastTheAlphabetKeepTheirPreviousLengths) {
  std::vector<uint8_t> previous;
  BitWriter w;
  put_header(w, true, false, 4, std::vector<uint8_t>(1028, 6), previous);
  put_header(w, false, true, 1, LzCodes().lengths(), previous);
  put_header(w, true, true, 4, std::vector<uint8_t>(1028, 6), previous);
  load(w.bytes);
  read_code_tables(unpack_state());
  read_code_tables(unpack_state());
  for (int i = 374; i < 1028; i++) ASSERT_EQ(unpack_state().previous_lengths[i], 6) << i;
  read_code_tables(unpack_state());
  for (int i = 0; i < 1028; i++) ASSERT_EQ(unpack_state().previous_lengths[i], 6) << i;
}

TEST_F(UnpackTables, TrailingTablesNeedFiveBytesAndReadOneSymbol) {
  LzStream s(false);
  std::vector<uint8_t> previous;
  BitWriter header;
  put_header(header, false, false, 1, s.codes.lengths(), previous);
  load(header.bytes);
  read_code_tables(unpack_state());

  for (int32_t left : {4, 5}) {
    load({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    unpack_state().in_top = left;
    read_trailing_tables(unpack_state());
    EXPECT_EQ(bits_consumed(), left < 5 ? 0u : 9u) << left;
  }
}

TEST_F(UnpackTables, MemberStartResetsAllButSolidState) {
  std::vector<uint8_t> window(WINDOW_SIZE, 0xAA);
  UnpackState& u = unpack_state();
  u.window = window.data();
  auto dirty = [&] {
    u.in_pos = 100;
    u.in_bit = 3;
    u.win_pos = 77;
    u.flushed_pos = 77;
    u.old_distances[2] = 9;
    u.old_distance_count = 3;
    u.last_distance = 9;
    u.last_length = 4;
    u.previous_lengths[500] = 5;
    u.audio_channels[3].weight2 = -4;
    u.channel_delta = 2;
    u.current_channel = 1;
    u.channel_count = 2;
  };

  dirty();
  u.io.solid = true;
  init_unpack_state(unpack_state());
  EXPECT_EQ(u.in_pos, 0u);
  EXPECT_EQ(u.in_bit, 0u);
  EXPECT_EQ(u.win_pos, 77u);
  EXPECT_EQ(u.old_distance_count, 3u);
  EXPECT_EQ(u.last_length, 4u);
  EXPECT_EQ(u.previous_lengths[500], 5);
  EXPECT_EQ(u.audio_channels[3].weight2, -4);
  EXPECT_EQ(u.current_channel, 1);
  EXPECT_EQ(window[12345], 0xAA);

  dirty();
  u.io.solid = false;
  init_unpack_state(unpack_state());
  EXPECT_EQ(u.win_pos, 0u);
  EXPECT_EQ(u.flushed_pos, 0u);
  EXPECT_EQ(u.old_distances[2], 0u);
  EXPECT_EQ(u.old_distance_count, 0u);
  EXPECT_EQ(u.last_distance, 0u);
  EXPECT_EQ(u.last_length, 0u);
  EXPECT_EQ(u.previous_lengths[500], 0);
  EXPECT_EQ(u.audio_channels[3].weight2, 0);
  EXPECT_EQ(u.channel_delta, 0);
  EXPECT_EQ(u.current_channel, 0);
  EXPECT_EQ(u.channel_count, 2);  // only a header sets it
  EXPECT_EQ(std::count(window.begin(), window.end(), 0), long(WINDOW_SIZE));
}

}  // namespace
