// The streaming walk: the same members, checks and log entries as the
// whole-block path, delivered in window-sized pieces to a sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/reader/member_extraction.h"
#include "rar/reader/reader_testing.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace rar;
using namespace reader_test;
using Strings = std::vector<std::string>;

const char CRC_ERROR[] = "CRC32 error - file couldn't be decompressed correctly!";

// Collects what the walk streams: per wanted member its bytes, its outcome
// and the largest piece it came in.
class CollectingSink : public MemberSink {
 public:
  struct Member {
    std::string name;
    Bytes bytes;
    int ok = -1;
    uint32_t largest_piece = 0;
    DataFault fault = DataFault::NONE;  // what the check found, when it failed
  };
  std::set<std::string> skip;  // names not wanted
  std::string give_up_on;      // a member whose first write fails
  std::vector<Member> members;

  bool wants() override {
    if (skip.count(header_name())) return false;
    members.push_back(Member{header_name(), {}, -1, 0, DataFault::NONE});
    return true;
  }
  bool write(const uint8_t* bytes, uint32_t count) override {
    Member& m = members.back();
    if (m.name == give_up_on) return false;
    m.bytes.insert(m.bytes.end(), bytes, bytes + count);
    if (count > m.largest_piece) m.largest_piece = count;
    return true;
  }
  void done(int ok) override {
    members.back().ok = ok;
    members.back().fault = last_data_fault();
  }
};

Bytes packed_archive(const std::vector<rar::writer::MemberSource>& members, bool solid,
                     const std::string& password = "") {
  return archive_of(members, password, solid, rar::writer::Method::NORMAL);
}

// Text that compresses well but still takes several window flushes.
Bytes long_text(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = uint8_t('a' + (i * 7 + i / 4096) % 23);
  return b;
}

class StreamingWalk : public ReaderTest {
 protected:
  int walk(CollectingSink& sink, const char* password = nullptr) {
    int result = rar_stream_members(archive_path().c_str(), password, sink);
    EXPECT_TRUE(extraction_is_idle()) << "the walk left something open or held";
    return result;
  }
};

TEST_F(StreamingWalk, DeliversWhatTheWholeBlockPathDeliversInWindowSizedPieces) {
  const std::vector<rar::writer::MemberSource> members = {
      member("big.txt", long_text(3 * WINDOW_SIZE + 77)), member("empty", {}),
      member("noise.bin", pattern_bytes(WINDOW_SIZE + 5, 9)), member("small", bytes_of("x"))};
  for (bool solid : {false, true}) {
    for (const char* password : {"", "pw"}) {
      write_archive(packed_archive(members, solid, password));
      CollectingSink sink;
      ASSERT_EQ(walk(sink, password), 1) << solid << password;
      ASSERT_EQ(sink.members.size(), members.size());
      for (size_t i = 0; i < members.size(); i++) {
        const CollectingSink::Member& got = sink.members[i];
        EXPECT_EQ(got.name, members[i].name);
        EXPECT_EQ(got.ok, 1) << got.name;
        EXPECT_TRUE(got.bytes == members[i].bytes) << got.name << " solid " << solid;
        EXPECT_LE(got.largest_piece, WINDOW_SIZE) << got.name;
        Extraction whole = extract_member(got.name.c_str(), password);
        EXPECT_TRUE(whole.ok && whole.bytes == got.bytes) << got.name;
      }
    }
  }
}

TEST_F(StreamingWalk, UnwantedMembersArePassedOverOrDecodedSilentlyWhenSolid) {
  const std::vector<rar::writer::MemberSource> members = {member("a", long_text(70000)),
                                                          member("b", long_text(90000)),
                                                          member("c", pattern_bytes(3000))};
  for (bool solid : {false, true}) {
    write_archive(packed_archive(members, solid));
    CollectingSink sink;
    sink.skip = {"a", "b"};
    ASSERT_EQ(walk(sink), 1);
    ASSERT_EQ(sink.members.size(), 1u);
    EXPECT_EQ(sink.members[0].ok, 1);
    EXPECT_TRUE(sink.members[0].bytes == members[2].bytes);
  }
}

TEST_F(StreamingWalk, AFailedMemberEndsTheWalkOnlyInASolidArchive) {
  for (bool solid : {false, true}) {
    Bytes a;
    rar::writer::put_marker(a);
    rar::writer::put_main_header(a, solid ? ARCHIVE_SOLID : 0);
    Bytes data = bytes_of("the member's bytes\n");
    FileHeader bad = stored_fields(data);
    bad.data_crc ^= 1;
    rar::writer::put_file_header(a, bad, "bad");
    a.insert(a.end(), data.begin(), data.end());
    rar::writer::put_file_header(a, stored_fields(data), "good");
    a.insert(a.end(), data.begin(), data.end());
    write_archive(a);
    CollectingSink sink;
    EXPECT_EQ(walk(sink), solid ? 0 : 1);
    ASSERT_EQ(sink.members.size(), solid ? 1u : 2u);
    EXPECT_EQ(sink.members[0].ok, 0);
    if (!solid) {
      EXPECT_EQ(sink.members[1].ok, 1);
    }
    EXPECT_EQ(messages()[1], CRC_ERROR);
    open_log_at(log_path());
  }
}

TEST_F(StreamingWalk, WrongPasswordAndASinkThatGivesUpFailOnlyTheirMember) {
  write_archive(packed_archive({member("a", long_text(200000)), member("b", bytes_of("b\n"))},
                               false, "right"));
  CollectingSink wrong;
  EXPECT_EQ(walk(wrong, "wrong"), 1);
  ASSERT_EQ(wrong.members.size(), 2u);
  EXPECT_EQ(wrong.members[0].ok, 0);
  EXPECT_EQ(wrong.members[1].ok, 0);
  EXPECT_EQ(last_reason(), Reason::NONE);
  EXPECT_NE(wrong.members[0].fault, DataFault::NONE);

  open_log_at(log_path());
  CollectingSink quitter;
  quitter.give_up_on = "a";
  EXPECT_EQ(walk(quitter, "right"), 1);
  ASSERT_EQ(quitter.members.size(), 2u);
  EXPECT_EQ(quitter.members[0].ok, 0);
  EXPECT_EQ(quitter.members[1].ok, 1);
  Strings log = messages();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string(CRC_ERROR)), 0)
      << "a member the sink gave up on is no CRC error";

  // Giving up on the last member is the walk's own: a later request is not refused for it.
  CollectingSink last_quitter;
  last_quitter.give_up_on = "b";
  EXPECT_EQ(walk(last_quitter, "right"), 1);
  EXPECT_EQ(last_quitter.members[1].ok, 0);
  EXPECT_EQ(extract_member("a", "right").ok, 1);
}

// A member of 2 GiB or more, as its header claims: the decoder counts its
// size down without overflow. The packed data holds only the first bytes,
// so those arrive and the member then fails as incomplete. One that claims
// less than its data makes fails as an overrun.
TEST_F(StreamingWalk, MembersOf2GiBAndMoreDecode) {
  const Bytes start = long_text(100000);
  for (uint32_t claimed : {0x80000000u, 0xFFFFFFFFu, 1000u}) {
    Bytes packed = archive_of({member("big", start)}, "", false, rar::writer::Method::NORMAL);
    // The member's header is the archive's second block: its unpacked size
    // field, then its header CRC, which covers it.
    const size_t header = MARKER_SIZE + MAIN_HEADER_SIZE;
    for (int i = 0; i < 4; i++) packed[header + 11 + size_t(i)] = uint8_t(claimed >> (8 * i));
    uint32_t header_size = uint32_t(packed[header + 5] | packed[header + 6] << 8);
    uint32_t crc = ~crc32_update(0xFFFFFFFF, &packed[header + 2], header_size - 2);
    packed[header] = uint8_t(crc);
    packed[header + 1] = uint8_t(crc >> 8);
    write_archive(packed);
    CollectingSink sink;
    EXPECT_EQ(walk(sink), 1);
    ASSERT_EQ(sink.members.size(), 1u);
    EXPECT_EQ(sink.members[0].ok, 0);
    // Claimed short, the decoder makes more than the claim: the overrun is
    // its own finding, not a mere CRC error.
    if (claimed == 1000u) {
      EXPECT_EQ(sink.members[0].fault, DataFault::OVERRUN);
      continue;
    }
    EXPECT_EQ(sink.members[0].fault, DataFault::SHORT) << claimed;
    ASSERT_GE(sink.members[0].bytes.size(), start.size()) << claimed;
    EXPECT_TRUE(std::equal(start.begin(), start.end(), sink.members[0].bytes.begin())) << claimed;
    open_log_at(log_path());
  }
}

TEST_F(StreamingWalk, UnreadableArchivesAndSubBlocksEndTheWalk) {
  CollectingSink none;
  EXPECT_EQ(walk(none), 0);  // no archive yet
  EXPECT_EQ(messages()[1], "Error opening file.");

  Bytes a;
  rar::writer::put_marker(a);
  rar::writer::put_main_header(a, 0);
  Bytes data = bytes_of("before\n");
  rar::writer::put_file_header(a, stored_fields(data), "before");
  a.insert(a.end(), data.begin(), data.end());
  rar::writer::put_block(a, SUB_HEAD, 0, Bytes(4, 0));
  rar::writer::put_file_header(a, stored_fields(data), "after");
  a.insert(a.end(), data.begin(), data.end());
  write_archive(a);
  open_log_at(log_path());
  CollectingSink sink;
  EXPECT_EQ(walk(sink), 0);
  ASSERT_EQ(sink.members.size(), 1u);
  EXPECT_EQ(sink.members[0].ok, 1);
  EXPECT_EQ(reasons(), Strings{"Sorry, sub-headers not supported."});
}

}  // namespace

namespace {

// Counts what a header walk meets.
class CountingVisitor : public HeaderVisitor {
 public:
  void member(int64_t) override { members++; }
  void sub_block(int64_t) override { sub_blocks++; }
  int members = 0, sub_blocks = 0;
};

// Only a chain that ends exactly at the end of the file is whole. Every other
// end is a reason of its own, the same for the member walk and the header
// walk; a file header too small for its fields and name ends the chain
// rather than becoming a member, for the player too.
TEST_F(StreamingWalk, AChainIsWholeOnlyWhenItEndsAtTheEndOfTheFile) {
  const Bytes whole =
      archive_of({member("a.ogg", bytes_of("first")), member("b.ogg", bytes_of("second"))});
  const size_t first_block = MARKER_SIZE + MAIN_HEADER_SIZE;
  const size_t second_block = first_block + FILE_HEADER_SIZE + 5 + 5;
  auto cut = [&](size_t size) { return Bytes(whole.begin(), whole.begin() + long(size)); };
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes changed = whole;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + long(at));
    return changed;
  };
  Bytes overlapping = cut(first_block);  // 7-byte file headers, each overlapping the next
  for (int i = 0; i < 50; i++) overlapping.insert(overlapping.end(), {0, 0, FILE_HEAD, 0, 0, 7, 0});
  Bytes padded = whole;
  padded.push_back(0);
  const struct {
    const char* what;
    Bytes archive;
    Reason reason;
    int members;  // met by the header walk
  } cases[] = {
      {"whole", whole, Reason::NONE, 2},
      {"cut between blocks", cut(second_block), Reason::NONE, 1},
      {"cut inside a block header", cut(second_block + 3), Reason::ARCHIVE_CUT, 1},
      {"cut inside a member", cut(whole.size() - 2), Reason::ARCHIVE_CUT, 2},
      {"a stray byte after the last block", padded, Reason::ARCHIVE_CUT, 2},
      {"a header size under 7", with(second_block + 5, {3, 0}), Reason::CHAIN_BROKEN, 1},
      {"a file header shorter than its name", with(second_block + 5, {33, 0}),
       Reason::FILE_HEADER_SHORT, 1},
      {"overlapping 7-byte file headers", overlapping, Reason::FILE_HEADER_SHORT, 0},
      {"a main header under 13 bytes", with(MARKER_SIZE + 5, {7, 0}), Reason::MAIN_HEADER_SHORT, 0},
  };
  for (const auto& c : cases) {
    write_archive(c.archive);
    CollectingSink sink;
    EXPECT_EQ(walk(sink), c.reason == Reason::NONE) << c.what;
    EXPECT_EQ(last_reason(), c.reason) << c.what;
    CountingVisitor visitor;
    int64_t stop = -1;
    EXPECT_EQ(rar_walk_headers(archive_path().c_str(), visitor, stop), c.reason == Reason::NONE)
        << c.what;
    EXPECT_EQ(last_reason(), c.reason) << c.what;
    EXPECT_EQ(visitor.members, c.members) << c.what;
    EXPECT_TRUE(extraction_is_idle()) << c.what;
  }
  // The player asking for the second member: not found, and why.
  write_archive(with(second_block + 5, {33, 0}));
  EXPECT_FALSE(extract_member("b.ogg").ok);
  EXPECT_EQ(last_reason(), Reason::FILE_HEADER_SHORT);
  write_archive(whole);
  EXPECT_FALSE(extract_member("c.ogg").ok);
  EXPECT_EQ(last_reason(), Reason::NOT_FOUND);
}

}  // namespace
