// LZ decoding, the output window and whole members through rar_get_member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "rar/decoder/lz_unpack.h"
#include "rar/decoder/decoder_testing.h"
#include "unpack_stream.h"

using namespace rar;
using namespace unpack_test;

namespace {

class UnpackLz : public ::testing::Test {
 protected:
  void SetUp() override { reset_unpack_state(); }
};

std::vector<uint8_t> content_of(const char* text) { return bytes_of(text); }

Extracted extract_one(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& content,
                      int64_t unpacked_size = -1) {
  TestMember m{"m.bin", packed, content, 0, unpacked_size};
  return extract(build_test_archive({m}, false), "m.bin");
}

bool log_has(const Extracted& e, const char* entry) {
  return std::find(e.log.begin(), e.log.end(), entry) != e.log.end();
}

// copy_match against the plain byte-by-byte loop, at every kind of position:
// overlapping or not, near the window's end, reaching back across position 0,
// and for lengths and distances on each side of its 2-, 4- and 8-byte chunks.
TEST_F(UnpackLz, CopyMatchEqualsTheByteLoop) {
  std::vector<uint8_t> window(WINDOW_SIZE), expected(WINDOW_SIZE);
  std::mt19937 rng(7);
  for (auto& b : window) b = uint8_t(rng());
  expected = window;
  unpack_state().window = window.data();

  const uint32_t positions[] = {
      0, 3, 100, 5000, WINDOW_SIZE - 300, WINDOW_SIZE - 5, WINDOW_SIZE - 1};
  const uint32_t distances[] = {
      0, 1, 2, 4, 7, 8, 9, 16, 64, 259, 260, 261, 4000, WINDOW_SIZE - 2, WINDOW_SIZE};
  const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 8, 16, 17, 260};
  for (uint32_t pos : positions)
    for (uint32_t distance : distances)
      for (uint32_t length : lengths) {
        unpack_state().win_pos = pos;
        copy_match(length, distance);
        uint32_t p = pos;
        for (uint32_t i = 0; i < length; i++, p = (p + 1) & WINDOW_MASK)
          expected[p] = expected[(p - distance) & WINDOW_MASK];
        ASSERT_EQ(unpack_state().win_pos, p);
        ASSERT_TRUE(window == expected) << pos << " " << distance << " " << length;
      }
}

// The whole-block output of the flush test, as the reader keeps it.
uint8_t* flush_out = nullptr;
bool deliver_to_flush_out(const uint8_t* bytes, uint32_t count) {
  memcpy(flush_out + *unpack_state().io.delivered, bytes, count);
  *unpack_state().io.delivered += count;
  return true;
}

TEST_F(UnpackLz, FlushCopiesWrappedPiecesInOrderAndRefusesAnOverrun) {
  std::vector<uint8_t> window(WINDOW_SIZE);
  for (uint32_t i = 0; i < WINDOW_SIZE; i++) window[i] = uint8_t(i % 251);
  uint8_t out[16] = {0};
  uint32_t count = 0;
  UnpackState& u = unpack_state();
  u.window = window.data();
  flush_out = out;
  u.io = UnpackIo{nullptr, deliver_to_flush_out, nullptr, &count, 12, false};

  u.flushed_pos = WINDOW_SIZE - 4;
  u.win_pos = 3;
  flush_window();
  EXPECT_EQ(count, 7u);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(out[i], uint8_t((WINDOW_SIZE - 4 + i) % 251));
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(out[4 + i], uint8_t(i));
  EXPECT_EQ(u.flushed_pos, 3u);

  log_capture::start();
  unpack_state().remaining = 10;
  u.win_pos = 9;  // 6 waiting, 5 free
  flush_window();
  log_capture::stop();
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(unpack_state().remaining, -1);
  EXPECT_EQ(u.flushed_pos, 9u);
  ASSERT_EQ(log_capture::messages().size(), 1u);
  EXPECT_EQ(log_capture::messages()[0], "Fatal! Buffer overrun during decompression!");

  u.io.deliver = nullptr;  // not wanted: passed over
  u.win_pos = 20;
  flush_window();
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(u.flushed_pos, 20u);
  u.io = UnpackIo{};
}

TEST_F(UnpackLz, LiteralsStopAfterTheUnpackedSize) {
  LzStream s;
  s.literals("Hello, world");
  Extracted e = extract_one(s.w.bytes, content_of("Hello"));
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes, content_of("Hello"));
}

TEST_F(UnpackLz, EmptyMemberReadsOnlyItsHeader) {
  LzStream s;
  Extracted e = extract_one(s.w.bytes, {});
  EXPECT_EQ(e.ok, 1);
  EXPECT_TRUE(e.bytes.empty());
}

// Length slots, distance slots with their extra bits, the far-distance
// bonuses and the ring of old distances. A member starts with a zeroed
// window, so reaching back before its first byte copies zeros.
TEST_F(UnpackLz, MatchesDecodeWithTheirLengthBonusesAndOldDistances) {
  struct Case {
    const char* name;
    void (*write)(LzStream&);
    std::string content;
  };
  const std::string z(1, '\0');
  const Case cases[] = {
      {"distance 1 repeats the byte before",
       [](LzStream& s) {
         s.literals("a");
         s.match(2, 0, 0, 0, 0, 0);
         s.literals("b");
       },
       "aaaaaab"},
      {"overlapping distance 2 with extra length bits",
       [](LzStream& s) {
         s.literals("xy");
         s.match(9, 1, 1, 1, 0, 0);
         s.literals(".");
       },
       "xyxyxyxyxyxyxyxy."},
      {"distance 8191 adds nothing",
       [](LzStream& s) {
         s.literals("a");
         s.match(0, 0, 0, 25, 2046, 11);
         s.literals("b");
       },
       "a" + z + z + z + "b"},
      {"distance 8192 adds one",
       [](LzStream& s) {
         s.literals("a");
         s.match(0, 0, 0, 25, 2047, 11);
         s.literals("b");
       },
       "a" + z + z + z + z + "b"},
      {"distance 262144 adds two",
       [](LzStream& s) {
         s.literals("a");
         s.match(0, 0, 0, 35, 65535, 16);
         s.literals("b");
       },
       "a" + z + z + z + z + z + "b"},
      {"reusing 256 adds nothing, 257 adds one",
       [](LzStream& s) {
         s.literals("q");
         s.match(0, 0, 0, 15, 63, 6);  // distance 256, length 3
         s.symbol(257);
         s.codes.reuse.put(s.w, 0);   // length 2
         s.match(0, 0, 0, 17, 0, 7);  // distance 257, length 3
         s.symbol(257);
         s.codes.reuse.put(s.w, 0);  // length 2 + 1
         s.literals("!");
       },
       "q" + std::string(11, '\0') + "!"},
      {"the ring: 257 reuses and pushes again, 258 finds it again, 260 the fourth latest",
       [](LzStream& s) {
         s.literals("abcdef");
         s.match(0, 0, 0, 3, 0, 0);  // distance 4, length 3: "cde"
         s.symbol(262);              // short match, distance 4 + 1 + 1
         s.w.put(1, 2);              // distance 6, length 2: "de"
         s.symbol(257);              // 6 again
         s.codes.reuse.put(s.w, 1);  // length 3: "fcd"
         s.symbol(258);              // still 6
         s.codes.reuse.put(s.w, 0);  // length 2: "ed"
         s.symbol(260);              // fourth latest: 4
         s.codes.reuse.put(s.w, 0);  // "cd"
       },
       "abcdefcdedefcdedcd"},
      {"symbol 256 repeats the last match; first in a member it copies nothing",
       [](LzStream& s) {
         s.symbol(256);
         s.literals("ab");
         s.match(0, 0, 0, 1, 0, 0);  // distance 2, length 3
         s.symbol(256);
       },
       "abababab"},
  };
  for (const Case& c : cases) {
    LzStream s;
    c.write(s);
    std::vector<uint8_t> content(c.content.begin(), c.content.end());
    Extracted e = extract_one(s.w.bytes, content);
    EXPECT_EQ(e.ok, 1) << c.name;
    EXPECT_EQ(e.bytes, content) << c.name;
  }
}

// Over 1,048,306 bytes wait in the window long before the end, so the loop
// flushes, and later matches reach back across the window's wrap.
TEST_F(UnpackLz, MemberLongerThanTheWindowFlushesInsideTheLoop) {
  const uint32_t period = 251, repeats = 4650, length = 258;
  std::vector<uint8_t> content;
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < period; i++) content.push_back(uint8_t(rng()));
  LzStream s;
  s.literals(std::string(content.begin(), content.end()));
  s.match(27, 31, 5, 15, 58, 6);  // length 224 + 3 + 31, distance 192 + 1 + 58
  for (uint32_t i = 1; i < repeats; i++) s.symbol(256);
  for (uint32_t i = 0; i < repeats * length; i++) {
    uint8_t byte = content[i];
    content.push_back(byte);
  }
  ASSERT_GT(content.size(), WINDOW_SIZE + length);

  Extracted e = extract_one(s.w.bytes, content);
  ASSERT_EQ(e.ok, 1);
  EXPECT_TRUE(e.bytes == content);
}

// A member that is not solid starts with a zeroed window even after one that
// filled the whole window in the same extraction: a match from its second
// byte reaching back across position 0 copies zeros, not the first's bytes.
TEST_F(UnpackLz, MemberThatIsNotSolidFindsTheWindowZeroedAfterALongOne) {
  const uint32_t length = 258, repeats = 4100;
  LzStream long_one;
  long_one.literals("q");
  long_one.match(27, 31, 5, 0, 0, 0);  // length 258, distance 1
  for (uint32_t i = 1; i < repeats; i++) long_one.symbol(256);
  std::vector<uint8_t> long_content(1 + repeats * length, 'q');
  ASSERT_GT(long_content.size(), WINDOW_SIZE);

  LzStream next;
  next.literals("x");
  next.match(0, 0, 0, 35, 65535, 16);  // length 3 + 2, distance 262144
  next.literals("b");
  TestMember a{"a.bin", long_one.w.bytes, long_content};
  TestMember b{"b.bin", next.w.bytes, {'x', 0, 0, 0, 0, 0, 'b'}};
  Extracted e = extract(build_test_archive({a, b}, true), "b.bin");
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes, b.content);
}

TEST_F(UnpackLz, LastMatchPastTheUnpackedSizeIsAnOverrun) {
  LzStream s;
  s.literals("ab");
  s.match(0, 0, 0, 1, 0, 0);  // 3 more bytes: 5 in all
  Extracted e = extract_one(s.w.bytes, content_of("abab"));
  EXPECT_EQ(e.ok, 0);
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_TRUE(log_has(e, "Fatal! Buffer overrun during decompression!"));
  EXPECT_TRUE(log_has(e, "CRC32 error - file couldn't be decompressed correctly!"));
}

// The first member ends with a new-tables symbol and a header that the
// second, solid member decodes with; its match reaches into the first.
TEST_F(UnpackLz, SolidMemberContinuesWindowTablesAndHistory) {
  LzStream first;
  first.literals("solid state");
  first.symbol(LZ_NEW_TABLES);
  std::vector<uint8_t> main(MAIN_SYMBOLS, 9);
  std::fill(main.begin(), main.begin() + 128, 8);
  first.codes.main = Code(main);
  first.new_tables(true);

  LzStream second(false);
  second.codes = first.codes;
  second.match(2, 0, 0, 6, 2, 2);  // length 5, distance 8 + 1 + 2: "solid"
  second.literals("!");

  TestMember a{"a.txt", first.w.bytes, content_of("solid state")};
  TestMember b{"b.txt", second.w.bytes, content_of("solid!"), FILE_SOLID};
  std::vector<uint8_t> archive = build_test_archive({a, b}, true);
  Extracted eb = extract(archive, "b.txt");
  ASSERT_EQ(eb.ok, 1);
  EXPECT_EQ(eb.bytes, content_of("solid!"));
  Extracted ea = extract(archive, "a.txt");
  ASSERT_EQ(ea.ok, 1);
  EXPECT_EQ(ea.bytes, content_of("solid state"));
}

// A member of 2 GiB or more before the wanted one in a solid archive is
// decoded with output off: its size arrives negative and decodes nothing.
TEST_F(UnpackLz, HugeSizeBeforeTheWantedMemberDecodesNothing) {
  LzStream huge, wanted;
  wanted.literals("fine");
  TestMember a{"huge.bin", huge.w.bytes, {}, 0, 0x80000000};
  TestMember b{"b.txt", wanted.w.bytes, content_of("fine")};
  Extracted e = extract(build_test_archive({a, b}, true), "b.txt");
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes, content_of("fine"));
}

TEST_F(UnpackLz, EncryptedMemberDecodes) {
  LzStream s;
  s.literals("under lock and key");
  std::vector<uint8_t> packed = s.w.bytes;
  rar::writer::encrypt_payload(packed, "pw");
  TestMember m{"secret.txt", packed, content_of("under lock and key"), FILE_ENCRYPTED};
  Extracted e = extract(build_test_archive({m}, false), "secret.txt", "pw");
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes, content_of("under lock and key"));
}

// Streams that would never produce their unpacked size: once the packed data
// is used up they end a buffer later and fail at the CRC check.
TEST_F(UnpackLz, CraftedStreamsWithoutOutputEnd) {
  std::vector<uint8_t> previous;
  std::vector<uint8_t> only_256(LZ_TABLE_SIZE, 0), only_269(LZ_TABLE_SIZE, 0);
  only_256[256] = 1;  // every pattern decodes as an empty repeat
  only_269[269] = 1;  // every pattern decodes as a new, empty header
  for (const auto& lengths : {only_256, only_269}) {
    BitWriter w;
    put_header(w, false, false, 1, lengths, previous);
    Extracted e = extract_one(w.bytes, std::vector<uint8_t>(1000, 'x'));
    EXPECT_EQ(e.ok, 0);
    EXPECT_TRUE(log_has(e, "CRC32 error - file couldn't be decompressed correctly!"));
  }
}

// Arbitrary packed bytes, with and without a sound header in front: every
// extraction ends, and nothing is read or written out of bounds.
TEST_F(UnpackLz, ArbitraryInputEndsWithinBounds) {
  std::mt19937 rng(99);
  for (int round = 0; round < 60; round++) {
    std::vector<uint8_t> packed;
    if (round % 2) packed = LzStream().w.bytes;
    size_t extra = rng() % 20000;
    for (size_t i = 0; i < extra; i++) packed.push_back(uint8_t(rng()));
    if (round % 3 == 0) packed[0] |= 0x80;  // audio mode
    Extracted e = extract_one(packed, {}, rng() % 200000);
    EXPECT_LE(e.bytes.size(), 200000u);
  }
}

TEST_F(UnpackLz, GenuineArchiveExtractsBothMembers) {
  const char* data = getenv("MUSICDISK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  std::string path = std::string(data) + "/genuine-rar20-two-members.rar";
  Extracted a = extract_from_file(path, "a.txt");
  ASSERT_EQ(a.ok, 1);
  EXPECT_EQ(a.bytes, content_of("This is a.txt, the first member.\n"));
  Extracted b = extract_from_file(path, "b.txt");
  ASSERT_EQ(b.ok, 1);
  EXPECT_EQ(b.bytes, content_of("And this is b.txt, the second one.\n"));
}

}  // namespace
