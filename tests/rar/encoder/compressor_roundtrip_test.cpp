// Round trips through the archive writer (dispack pack) and the player's
// rar_get_member, for every level, solid and not, encrypted and not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressor_data.h"
#include "tests/rar/support/reader_support.h"
#include "rar/writer/archive_writer.h"
#include "rar/encoder/compressor_testing.h"
#include "rar/encoder/rar20_compressor.h"

namespace {

using compressor_test::Bytes;
using rar::writer::Method;

// The sizes around the decoder's edges: its 8 KiB input buffer, the window
// flush threshold (1,048,306) and the window itself.
const uint32_t SIZES[] = {0, 1, 2, 8191, 8192, 8193, 1048306, 1048577};
const uint32_t LARGE_SIZE = 5u << 20;

Bytes pack(const std::vector<rar::writer::MemberSource>& members, Method method, bool solid,
           const std::string& password, rar::encoder::Effort effort = rar::encoder::Effort::FULL) {
  rar::writer::PackSettings settings;
  settings.method = method;
  settings.effort = effort;
  settings.solid = solid;
  settings.password = password;
  Bytes out;
  std::string error;
  EXPECT_TRUE(rar::writer::build_archive(members, settings, out, error)) << error;
  return out;
}

// The file headers of an archive the writer made (no main header extras).
struct Listed {
  uint16_t flags;
  uint8_t method;
  uint32_t packed_size;
};
std::vector<Listed> list_members(const Bytes& a) {
  std::vector<Listed> out;
  for (size_t pos = 20; pos + 32 <= a.size();) {
    uint16_t flags = uint16_t(a[pos + 3] | a[pos + 4] << 8);
    uint32_t header_size = uint32_t(a[pos + 5] | a[pos + 6] << 8);
    uint32_t packed = uint32_t(a[pos + 7] | a[pos + 8] << 8 | a[pos + 9] << 16 | a[pos + 10] << 24);
    out.push_back({flags, a[pos + 25], packed});
    pos += header_size + packed;
  }
  return out;
}

struct Config {
  const char* name;
  Method method;
  bool solid;
  bool encrypted;
  bool large;  // adds a 5 MiB member
};

void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

class CompressorRoundTrip : public reader_test::ReaderTest,
                            public ::testing::WithParamInterface<Config> {
 protected:
  // Extracts every member, the third first (in a solid archive that decodes
  // the first two with output off), and compares.
  void expect_members(const std::vector<rar::writer::MemberSource>& members, const char* password) {
    std::vector<size_t> order;
    if (members.size() > 2) order.push_back(2);
    for (size_t i = members.size(); i-- > 0;)
      if (i != 2 || members.size() <= 2) order.push_back(i);
    for (size_t i : order) {
      reader_test::Extraction got = extract_member(members[i].name.c_str(), password);
      EXPECT_EQ(got.ok, 1) << members[i].name;
      EXPECT_TRUE(got.bytes == members[i].bytes) << members[i].name;
    }
  }
};

TEST_P(CompressorRoundTrip, EveryEdgeSize) {
  const Config& c = GetParam();
  std::vector<rar::writer::MemberSource> members;
  for (uint32_t size : SIZES)
    members.push_back(
        reader_test::member("m" + std::to_string(size), compressor_test::mixed_bytes(size, size)));
  if (c.large)
    members.push_back(reader_test::member("large", compressor_test::mixed_bytes(LARGE_SIZE, 5)));
  const char* password = c.encrypted ? "s3cret pass" : nullptr;
  write_archive(pack(members, c.method, c.solid, c.encrypted ? password : ""));
  expect_members(members, password);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, CompressorRoundTrip,
    ::testing::Values(Config{"fast", Method::FAST, false, false, false},
                      Config{"fast_solid_encrypted", Method::FAST, true, true, false},
                      Config{"normal", Method::NORMAL, false, false, true},
                      Config{"normal_encrypted", Method::NORMAL, false, true, false},
                      Config{"normal_solid", Method::NORMAL, true, false, false},
                      Config{"normal_solid_encrypted", Method::NORMAL, true, true, true},
                      Config{"best_encrypted", Method::BEST, false, true, false},
                      Config{"best_solid", Method::BEST, true, false, false},
                      Config{"auto", Method::AUTOMATIC, false, false, false},
                      Config{"auto_solid_encrypted", Method::AUTOMATIC, true, true, false}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

using CompressorSolid = CompressorRoundTrip;

// Auto stores what does not shrink; in a solid archive the compressed
// members go on from each other across the stored ones, and the first
// compressed member has nothing to continue.
TEST_F(CompressorSolid, AutoStoresWhatDoesNotShrinkAndContinuesAcrossIt) {
  Bytes text = compressor_test::text_bytes(200000, 1);
  Bytes text_again(text.begin() + 1000,
                   text.begin() + 150000);  // pays only if the window carries on
  std::vector<rar::writer::MemberSource> members = {
      reader_test::member("noise1", compressor_test::noise_bytes(5000, 1)),
      reader_test::member("text", text),
      reader_test::member("noise2", compressor_test::noise_bytes(100000, 2)),
      reader_test::member("again", text_again),
      reader_test::member("empty", {}),
      reader_test::member("sound", compressor_test::pcm_bytes(300000, 3)),
  };
  Bytes archive = pack(members, Method::AUTOMATIC, true, "");
  std::vector<Listed> listed = list_members(archive);
  ASSERT_EQ(listed.size(), members.size());
  const uint8_t methods[] = {0x30, 0x33, 0x30, 0x33, 0x30, 0x33};
  const bool continues[] = {false, false, false, true, false, true};
  for (size_t i = 0; i < listed.size(); i++) {
    EXPECT_EQ(listed[i].method, methods[i]) << members[i].name;
    EXPECT_EQ((listed[i].flags & rar::FILE_SOLID) != 0, continues[i]) << members[i].name;
  }
  write_archive(archive);
  expect_members(members, nullptr);
  EXPECT_LT(listed[3].packed_size, 2000u);  // all of it a copy of what "text" left in the window
}

// Sound goes to audio mode and shrinks far below what LZ makes of it; the
// crafted data uses every kind of LZ symbol; skewed byte counts need codes
// cut to 15 bits.
TEST_F(CompressorSolid, SymbolKindsAudioAndLongCodesRoundTrip) {
  Bytes skewed;
  uint32_t a = 1, b = 1;
  for (int symbol = 0; symbol < 24; symbol++) {
    skewed.insert(skewed.end(), a, uint8_t(symbol * 7));
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  compressor_test::Random r{5};
  for (size_t i = skewed.size(); i > 1; i--) std::swap(skewed[i - 1], skewed[r.next() % i]);
  Bytes sound = compressor_test::pcm_bytes(1 << 20, 4);
  std::vector<rar::writer::MemberSource> members = {
      reader_test::member("kinds", compressor_test::every_kind_of_match()),
      reader_test::member("skewed", skewed),
      reader_test::member("sound", sound),
  };
  for (Method method : {Method::FAST, Method::NORMAL, Method::BEST}) {
    Bytes archive = pack(members, method, false, "");
    write_archive(archive);
    expect_members(members, nullptr);
    Bytes sound_only = pack({members[2]}, method, false, "");
    EXPECT_LT(sound_only.size(), sound.size() * 6 / 10) << int(method);
  }
}

// Module-like data (patterns, 8- and 16-bit samples in small pieces) at
// every method, plain and solid, where the parser, the mode decisions and
// the block boundaries all work (also in a member that starts with sound);
// in a solid archive an identical member is almost free, also when a
// different member comes between.
TEST_F(CompressorSolid, ModuleLikeDataRoundTripsAndRepeatsAlmostFree) {
  Bytes module = compressor_test::module_bytes(150000, 1);
  Bytes sound_first = compressor_test::pcm_bytes(20000, 6);
  Bytes rest = compressor_test::module_bytes(40000, 3);
  sound_first.insert(sound_first.end(), rest.begin(), rest.end());
  std::vector<rar::writer::MemberSource> members = {
      reader_test::member("first.xm", module),
      reader_test::member("same.xm", module),
      reader_test::member("other.s3m", compressor_test::module_bytes(40000, 2)),
      reader_test::member("again.xm", module),
      reader_test::member("sound_first.mod", sound_first),
  };
  for (Method method : {Method::FAST, Method::NORMAL, Method::BEST}) {
    for (bool solid : {false, true}) {
      SCOPED_TRACE(std::string(solid ? "solid " : "") + "method " + std::to_string(int(method)));
      Bytes archive = pack(members, method, solid, "");
      write_archive(archive);
      expect_members(members, nullptr);
      std::vector<Listed> listed = list_members(archive);
      ASSERT_EQ(listed.size(), members.size());
      EXPECT_LT(listed[0].packed_size, module.size() * 7 / 10);
      if (solid && method != Method::FAST) {
        EXPECT_LT(listed[1].packed_size, module.size() / 100);
        EXPECT_LT(listed[3].packed_size, module.size() / 100);
      }
    }
  }
}

// A member fed in pieces of any size packs to the same bytes as fed whole,
// also when it continues a solid stream.
TEST(CompressorStreaming, PiecesOfAnySizePackTheSameBytes) {
  const Bytes first = compressor_test::mixed_bytes(300000, 1);
  const Bytes second = compressor_test::module_bytes(150000, 2);
  for (rar::encoder::PackLevel level :
       {rar::encoder::PackLevel::FAST, rar::encoder::PackLevel::NORMAL,
        rar::encoder::PackLevel::BEST}) {
    rar::encoder::compressor_start_archive(true);
    Bytes whole_first =
        rar::encoder::compress_member(first.data(), uint32_t(first.size()), level).bytes;
    Bytes whole_second =
        rar::encoder::compress_member(second.data(), uint32_t(second.size()), level).bytes;
    for (size_t piece : {size_t(1), size_t(4099), size_t(70001)}) {
      SCOPED_TRACE("level " + std::to_string(int(level)) + ", pieces of " + std::to_string(piece));
      rar::encoder::compressor_start_archive(true);
      for (const Bytes* member : {&first, &second}) {
        bool continues = rar::encoder::compressor_begin_member(level, member->size());
        EXPECT_EQ(continues, member == &second);
        Bytes packed;
        for (size_t at = 0; at < member->size(); at += piece)
          rar::encoder::compressor_feed(member->data() + at,
                                        uint32_t(std::min(piece, member->size() - at)), packed);
        rar::encoder::compressor_finish_member(packed);
        EXPECT_TRUE(packed == (member == &first ? whole_first : whole_second));
      }
    }
  }
}

// A member compressed and then forgotten (auto stores it after all) leaves
// a solid stream as if it had never been fed: the next member packs to the
// same bytes as without it, also when the forgotten one brings positions to
// their limit and the match tables start over.
TEST(CompressorStreaming, AForgottenMemberLeavesNoTrace) {
  const Bytes first = compressor_test::mixed_bytes(200000, 11);
  const Bytes forgotten = compressor_test::text_bytes(50000, 12);
  const Bytes next = compressor_test::mixed_bytes(100000, 13);
  for (bool near_limit : {false, true}) {
    for (rar::encoder::PackLevel level :
         {rar::encoder::PackLevel::NORMAL, rar::encoder::PackLevel::BEST}) {
      SCOPED_TRACE("level " + std::to_string(int(level)) + ", near the limit " +
                   std::to_string(near_limit));
      // Near the limit, a window and a little more is left: the archive's
      // and first member's starts fit, the first member forgotten does not.
      auto start_archive = [&] {
        if (near_limit) rar::encoder::match_finder_start_near_rebase((1u << 20) + (64u << 10));
        rar::encoder::compressor_start_archive(true);
      };
      start_archive();
      rar::encoder::compress_member(first.data(), uint32_t(first.size()), level);
      Bytes without =
          rar::encoder::compress_member(next.data(), uint32_t(next.size()), level).bytes;
      start_archive();
      rar::encoder::compress_member(first.data(), uint32_t(first.size()), level);
      for (int k = 0; k < 16; k++) {
        rar::encoder::compress_member(forgotten.data(), uint32_t(forgotten.size()), level);
        rar::encoder::compressor_forget_last_member();
      }
      Bytes with = rar::encoder::compress_member(next.data(), uint32_t(next.size()), level).bytes;
      EXPECT_TRUE(with == without);
    }
  }
}

// Positions move down in the middle of a member (as they do after 3 GiB)
// while a block is open, at -m best with its matches held: what comes out
// still decodes.
TEST_F(CompressorSolid, PositionsMovedDownMidMemberStillDecode) {
  struct Case {
    Method method;
    uint32_t headroom;  // positions left before they move down
    size_t member_size;
  } cases[] = {{Method::NORMAL, 5u << 20, 4u << 20}, {Method::BEST, 2u << 20, 1u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    rar::encoder::match_finder_start_near_rebase(c.headroom);
    std::vector<rar::writer::MemberSource> members = {
        reader_test::member("a", compressor_test::mixed_bytes(c.member_size, 3)),
        reader_test::member("b", compressor_test::mixed_bytes(c.member_size, 4)),
        reader_test::member("c", compressor_test::module_bytes(100000, 5))};
    write_archive(pack(members, c.method, true, ""));
    expect_members(members, nullptr);
  }
}

// -m best at the fuzzer's reduced effort writes other bytes that still
// decode, not much larger than at full effort (its short segments carry a
// header each where they do not merge); the next archive at full effort
// packs as before.
TEST_F(CompressorSolid, ReducedBestEffortDecodesAndSwitchesBack) {
  std::vector<rar::writer::MemberSource> members = {
      reader_test::member("a", compressor_test::module_bytes(60000, 7)),
      reader_test::member("b", compressor_test::mixed_bytes(30000, 8))};
  Bytes full = pack(members, Method::BEST, true, "");
  Bytes reduced = pack(members, Method::BEST, true, "", rar::encoder::Effort::REDUCED);
  EXPECT_TRUE(pack(members, Method::BEST, true, "") == full);
  EXPECT_FALSE(reduced == full);  // the effort took effect
  EXPECT_LE(reduced.size(), full.size() + full.size() / 10);
  write_archive(reduced);
  expect_members(members, nullptr);
}

}  // namespace
