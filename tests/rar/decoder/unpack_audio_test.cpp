// Audio mode: the per-channel predictor and interleaved channels.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "rar/decoder/audio_unpack.h"
#include "rar/decoder/decoder_testing.h"
#include "unpack_stream.h"

using namespace rar;
using namespace unpack_test;

namespace {

class UnpackAudio : public ::testing::Test {
 protected:
  void SetUp() override { reset_unpack_state(); }
  static AudioChannel& channel(int c) { return unpack_state().audio_channels[c]; }
};

TEST_F(UnpackAudio, FreshChannelOutputsThePlainDifference) {
  EXPECT_EQ(decode_audio_byte(0), 0);
  reset_unpack_state();
  EXPECT_EQ(decode_audio_byte(1), 0xFF);
  EXPECT_EQ(channel(0).last_delta, -1);
  EXPECT_EQ(unpack_state().channel_delta, -1);
  EXPECT_EQ(channel(0).last_sample, -1);  // kept whole, not cut to a byte
  // The next prediction uses only the low byte: 255 - 1.
  EXPECT_EQ(decode_audio_byte(1), 0xFE);
  EXPECT_EQ(channel(0).last_sample, 254);

  reset_unpack_state();
  EXPECT_EQ(decode_audio_byte(200), 56);     // (0 - 200) & 0xFF
  EXPECT_EQ(channel(0).error_sum[0], 448u);  // 200 counts as -56, times 8
}

// Error sums are set so that `index` alone is smallest; the 32nd byte of the
// channel (symbol 0, empty history: nothing added) then moves one weight.
TEST_F(UnpackAudio, AdaptationMovesOneWeightWithinItsLimits) {
  struct Case {
    uint32_t index;
    int weight;
    int32_t before, after;
  };
  const Case cases[] = {
      {1, 1, -16, -17}, {1, 1, -17, -17}, {2, 1, 15, 16},   {2, 1, 16, 16},
      {3, 2, 0, -1},    {8, 4, 0, 1},     {9, 5, -16, -17}, {10, 5, 16, 16},
  };
  for (Case c : cases) {
    reset_unpack_state();
    AudioChannel& v = channel(0);
    int32_t* weights[] = {nullptr, &v.weight1, &v.weight2, &v.weight3, &v.weight4, &v.weight5};
    *weights[c.weight] = c.before;
    for (uint32_t& sum : v.error_sum) sum = 1000;
    v.error_sum[c.index] = 999;
    v.byte_count = 31;
    decode_audio_byte(0);
    EXPECT_EQ(*weights[c.weight], c.after) << "index " << c.index << " from " << c.before;
    for (uint32_t sum : v.error_sum) EXPECT_EQ(sum, 0u);
  }

  // Equal sums: index 0 wins, no weight moves, the sums are still cleared.
  reset_unpack_state();
  AudioChannel& v = channel(0);
  for (uint32_t& sum : v.error_sum) sum = 5;
  v.byte_count = 31;
  decode_audio_byte(0);
  EXPECT_EQ(v.weight1 | v.weight2 | v.weight3 | v.weight4 | v.weight5, 0);
  for (uint32_t sum : v.error_sum) EXPECT_EQ(sum, 0u);
}

TEST_F(UnpackAudio, TwoChannelsAdaptOnTheirOwnCountsAndShareTheLastDelta) {
  for (uint32_t n = 1; n <= 64; n++) {
    unpack_state().current_channel = int32_t((n - 1) % 2);
    decode_audio_byte(1);
    if (n == 63) {
      EXPECT_EQ(channel(0).error_sum[0], 0u);  // its 32nd byte
      EXPECT_NE(channel(1).error_sum[0], 0u);
    }
  }
  EXPECT_EQ(channel(1).error_sum[0], 0u);  // byte 64, its 32nd

  // Channel 1's prediction sees, through weight5, the delta that channel 0
  // made with the byte just before.
  reset_unpack_state();
  channel(1).weight5 = 8;
  decode_audio_byte(1);  // channel 0: delta -1
  unpack_state().current_channel = 1;
  EXPECT_EQ(decode_audio_byte(0), 0xFF);  // (8 * -1) >> 3 = -1
}

// Two channels whose tables each code one delta and the new-tables symbol.
// Before any adaptation each channel counts down by its delta, so the output
// shows which channel made each byte; a header between keeps the order.
TEST_F(UnpackAudio, ChannelsInterleaveAcrossATableHeader) {
  std::vector<uint8_t> lengths(2 * AUDIO_SYMBOLS, 0);
  lengths[1] = 1;                      // channel 0: delta 1 ...
  lengths[AUDIO_SYMBOLS - 1] = 1;      // ... and new tables
  lengths[AUDIO_SYMBOLS + 2] = 1;      // channel 1: delta 2 ...
  lengths[2 * AUDIO_SYMBOLS - 1] = 1;  // ... and new tables
  Code ch0(std::vector<uint8_t>(lengths.begin(), lengths.begin() + AUDIO_SYMBOLS));
  Code ch1(std::vector<uint8_t>(lengths.begin() + AUDIO_SYMBOLS, lengths.end()));

  std::vector<uint8_t> previous;
  BitWriter w;
  put_header(w, true, false, 2, lengths, previous);
  ch0.put(w, 1);
  ch1.put(w, 2);
  ch0.put(w, 1);
  ch1.put(w, 256);  // new tables, no byte; still 2 channels, channel 1 next
  put_header(w, true, true, 2, lengths, previous);
  ch1.put(w, 2);
  ch0.put(w, 1);
  ch1.put(w, 2);

  std::vector<uint8_t> content = {0xFF, 0xFE, 0xFE, 0xFC, 0xFD, 0xFA};
  TestMember m{"wave.raw", w.bytes, content};
  Extracted e = extract(build_test_archive({m}, false), "wave.raw");
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes, content);
}

// The decoding loop against decode_audio_byte, symbol by symbol: segments
// of 1 to 4 channels (the loop is written out per count), each but the last
// ended by the new-tables symbol on whichever channel is next, long enough
// to span several input refills, of noise (the largest error sums) or of
// small deltas. Output and the whole predictor state after the member must
// match: a solid member goes on from that state.
TEST_F(UnpackAudio, DecodingLoopMatchesTheByteStepOnEveryChannelCount) {
  struct Segment {
    uint32_t channels;
    uint32_t symbols;
    bool noise;
  };
  const Segment segments[] = {{4, 40000, false}, {4, 9001, true},  {2, 12345, false},
                              {4, 7, false},     {1, 20000, true}, {3, 10007, false},
                              {4, 30001, true},  {2, 5, true},     {4, 25000, false}};
  std::vector<uint8_t> lengths;  // 9 bits for every symbol, new tables too
  std::vector<uint8_t> previous;
  Code code(std::vector<uint8_t>(AUDIO_SYMBOLS, 9));
  BitWriter w;
  std::vector<uint8_t> expected;
  uint32_t seed = 12345;
  auto next_random = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };

  reset_unpack_state();
  for (size_t i = 0; i < std::size(segments); i++) {
    const Segment& g = segments[i];
    lengths.assign(g.channels * AUDIO_SYMBOLS, 9);
    put_header(w, true, false, g.channels, lengths, previous);
    unpack_state().channel_count = int32_t(g.channels);
    if (unpack_state().current_channel >= unpack_state().channel_count)
      unpack_state().current_channel = 0;
    for (uint32_t n = 0; n < g.symbols; n++) {
      uint32_t r = next_random();
      uint32_t s = g.noise ? r & 0xFF : uint32_t(int32_t(r % 17) - 8) & 0xFF;
      code.put(w, s);
      expected.push_back(decode_audio_byte(s));
      unpack_state().current_channel = (unpack_state().current_channel + 1) % int32_t(g.channels);
    }
    if (i + 1 < std::size(segments)) code.put(w, AUDIO_NEW_TABLES);
  }
  AudioChannel reference[MAX_CHANNELS];
  memcpy(reference, unpack_state().audio_channels, sizeof reference);
  int32_t reference_delta = unpack_state().channel_delta;
  int32_t reference_channel = unpack_state().current_channel;

  TestMember m{"wave.raw", w.bytes, expected};
  Extracted e = extract(build_test_archive({m}, false), "wave.raw");
  ASSERT_EQ(e.ok, 1) << (e.log.empty() ? "" : e.log.back());
  EXPECT_TRUE(e.bytes == expected);
  for (uint32_t c = 0; c < MAX_CHANNELS; c++)
    EXPECT_EQ(memcmp(&unpack_state().audio_channels[c], &reference[c], sizeof reference[c]), 0)
        << "channel " << c;
  EXPECT_EQ(unpack_state().channel_delta, reference_delta);
  EXPECT_EQ(unpack_state().current_channel, reference_channel);
}

}  // namespace
