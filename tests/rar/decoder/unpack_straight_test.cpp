// rar_get_member decodes the wanted member straight into its buffer, while
// the streaming walk decodes every member in the window: both must deliver
// the same bytes and leave the decoder in the same state, member by member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rar/decoder/lz_unpack.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/decoder/unpack_state.h"
#include "rar/encoder/rar20_compressor.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace rar;
using namespace reader_test;

// unpack_state with the window pointer and the caller's input and output
// left out: they differ per extraction.
std::vector<uint8_t> decoder_state() {
  UnpackState copy;
  memcpy(&copy, &unpack_state(), sizeof copy);
  copy.window = nullptr;
  memset(static_cast<void*>(&copy.io), 0, sizeof copy.io);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&copy);
  return std::vector<uint8_t>(p, p + sizeof copy);
}

// Takes one member, and notes the decoder's state right after it.
class StateSink : public MemberSink {
 public:
  std::string name;
  Bytes bytes;
  std::vector<uint8_t> state;
  bool wants() override { return header_name() == name; }
  bool write(const uint8_t* b, uint32_t count) override {
    bytes.insert(bytes.end(), b, b + count);
    return true;
  }
  void done(int ok) override {
    EXPECT_EQ(ok, 1);
    state = decoder_state();
  }
};

// Words from a small vocabulary: matches at every distance.
Bytes words(size_t size, uint32_t seed) {
  static const char* const vocabulary[] = {"window ", "member ", "solid ", "match ",  "literal\n",
                                           "table ",  "audio ",  "delta ", "cipher ", "block "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = vocabulary[random() % 10];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

// Slices of `from` and new words: matches that reach back into the member
// before, some of them across the window's end.
Bytes slices_of(const Bytes& from, size_t size) {
  std::mt19937 random(7);
  Bytes out;
  while (out.size() < size) {
    size_t at = random() % (from.size() - 300), length = 20 + random() % 280;
    out.insert(out.end(), from.begin() + long(at), from.begin() + long(at + length));
    Bytes fresh = words(40, uint32_t(out.size()));
    out.insert(out.end(), fresh.begin(), fresh.end());
  }
  out.resize(size);
  return out;
}

// 16-bit stereo: a tune with a little noise, which dispack packs in audio mode.
Bytes pcm(size_t frames) {
  std::mt19937 random(3);
  Bytes out;
  for (size_t i = 0; i < frames; i++)
    for (int channel = 0; channel < 2; channel++) {
      int v = int(9000 * sin(double(i) * (0.031 + 0.007 * channel))) + int(random() % 64);
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    }
  return out;
}

class UnpackStraight : public ReaderTest {};

// One packed member fed to unpack_member, and what it hands on.
const Bytes* packed_input = nullptr;
size_t packed_read = 0;
Bytes delivered_bytes;

uint32_t read_packed_input(uint8_t* buffer, uint32_t count) {
  uint32_t left = uint32_t(packed_input->size() - packed_read);
  if (count > left) count = left;
  memcpy(buffer, packed_input->data() + packed_read, count);
  packed_read += count;
  return count;
}

bool keep_delivered(const uint8_t* bytes, uint32_t count) {
  delivered_bytes.insert(delivered_bytes.end(), bytes, bytes + count);
  *unpack_state().io.delivered += count;  // deliver counts its own
  return true;
}

// Decodes `packed` (of `size` bytes) into a fresh zeroed window, straight
// into a buffer or in the window; returns the window as the member left it.
std::vector<uint8_t> window_after(const Bytes& packed, uint32_t size, bool straight, bool keep,
                                  Bytes& out) {
  std::vector<uint8_t> window(WINDOW_SIZE, 0);
  reset_unpack_state();
  use_zeroed_window(window.data());
  packed_input = &packed;
  packed_read = 0;
  delivered_bytes.clear();
  out.assign(size, 0);
  uint32_t count = 0;
  UnpackIo io = {
      read_packed_input, keep_delivered, straight ? out.data() : nullptr, &count, size, false};
  io.keep_window = keep;
  EXPECT_EQ(unpack_member(window.data(), io), UnpackEnd::SIZE_REACHED);
  if (!straight) out = delivered_bytes;
  EXPECT_EQ(count, size);
  return window;
}

// Straight decoding copies the member's last window of bytes to the window
// only when a member decodes after it there (keep_window): then the window
// is the one decoding in it leaves; else it is left alone (the copy spared).
TEST_F(UnpackStraight, KeepWindowLeavesTheWindowThatDecodingInItLeaves) {
  const Bytes data = slices_of(words(300000, 5), WINDOW_SIZE + 200000);  // the copy wraps
  rar::encoder::compressor_start_archive(false);
  const Bytes packed = rar::encoder::compress_member(data.data(), uint32_t(data.size()),
                                                     rar::encoder::PackLevel::NORMAL)
                           .bytes;
  const uint32_t size = uint32_t(data.size());
  Bytes in_window, kept, spared;
  std::vector<uint8_t> reference = window_after(packed, size, false, false, in_window);
  std::vector<uint8_t> state = decoder_state();
  EXPECT_TRUE(in_window == data);
  EXPECT_TRUE(window_after(packed, size, true, true, kept) == reference);
  EXPECT_TRUE(decoder_state() == state);
  EXPECT_TRUE(kept == data);
  std::vector<uint8_t> untouched = window_after(packed, size, true, false, spared);
  EXPECT_TRUE(decoder_state() == state) << "the state is the same either way";
  EXPECT_TRUE(spared == data);
  EXPECT_FALSE(untouched == reference);
}

TEST_F(UnpackStraight, LeavesTheBytesAndStateThatDecodingInTheWindowLeaves) {
  Bytes first = words(WINDOW_SIZE + 300000, 1);
  const std::vector<rar::writer::MemberSource> members = {
      member("first", first), member("second", slices_of(first, 400000)), member("pcm", pcm(60000)),
      member("tail", slices_of(first, 5000))};
  for (bool solid : {true, false}) {
    rar::writer::PackSettings settings;
    settings.method = rar::writer::Method::NORMAL;
    settings.solid = solid;
    Bytes archive;
    std::string error;
    ASSERT_TRUE(rar::writer::build_archive(members, settings, archive, error)) << error;
    write_archive(archive);

    // Each member from the same starting state both ways: the walk
    // decodes (solid) or passes over (not solid) the members before it as
    // rar_get_member does.
    for (const rar::writer::MemberSource& m : members) {
      reset_unpack_state();
      StateSink sink;
      sink.name = m.name;
      ASSERT_EQ(rar_stream_members(archive_path().c_str(), nullptr, sink), 1);
      reset_unpack_state();
      Extraction straight = extract_member(m.name.c_str());
      ASSERT_EQ(straight.ok, 1) << m.name;
      EXPECT_TRUE(straight.bytes == m.bytes) << m.name;
      EXPECT_TRUE(sink.bytes == m.bytes) << m.name;
      EXPECT_TRUE(decoder_state() == sink.state) << m.name << ", solid " << solid;
    }
  }
}

}  // namespace
