// Decryption ahead on a second thread: whatever the thread does, the reader
// delivers, fails and logs exactly as it does without it, on every cipher
// path, and holds nothing afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rar/format/cpu_paths.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/decrypt_ahead.h"
#include "rar/reader/member_extraction.h"
#include "rar/reader/reader_testing.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace rar;
using namespace reader_test;
using Strings = std::vector<std::string>;

// Compresses to about three quarters, so a few hundred KiB make a packed
// member of several chunks.
Bytes small_alphabet_noise(size_t size, uint32_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t((seed >> 16) & 0x3F);
  }
  return b;
}

// What a request gives back and logs; and, for the streaming walk, what each
// member got and how it ended.
struct Outcome {
  int ok = -1;
  Bytes bytes;
  Reason reason = Reason::NONE;
  DataFault fault = DataFault::NONE;
  Strings log;
};

class StreamedMembers : public MemberSink {
 public:
  std::string give_up_on;
  std::vector<Outcome> members;
  bool wants() override {
    members.push_back({});
    members.back().log.push_back(header_name());
    return true;
  }
  bool write(const uint8_t* bytes, uint32_t count) override {
    if (members.back().log[0] == give_up_on) return false;
    members.back().bytes.insert(members.back().bytes.end(), bytes, bytes + count);
    return true;
  }
  void done(int ok) override {
    members.back().ok = ok;
    members.back().fault = last_data_fault();
  }
};

void expect_same(const Outcome& without, const Outcome& with, const std::string& what) {
  EXPECT_EQ(without.ok, with.ok) << what;
  EXPECT_TRUE(without.bytes == with.bytes) << what;
  EXPECT_EQ(without.reason, with.reason) << what;
  EXPECT_EQ(without.fault, with.fault) << what;
  EXPECT_EQ(without.log, with.log) << what;
}

class DecryptAheadTest : public ReaderTest {
 protected:
  void TearDown() override {
    decrypt_ahead_for_tests(DecryptAhead::WHEN_WORTH_IT);
    cpu_set_cap(CpuPath::AVX512);
    ReaderTest::TearDown();
  }

  Outcome whole(const char* member, const char* password, DecryptAhead when) {
    decrypt_ahead_for_tests(when);
    open_log_at(log_path());
    Extraction got = extract_member(member, password);
    EXPECT_TRUE(got.ok || got.null_on_failure);
    Outcome o;
    o.ok = got.ok;
    o.bytes = got.bytes;
    o.reason = last_reason();
    o.fault = last_data_fault();
    o.log = messages();
    return o;
  }

  // The walk's outcome first, then each member's.
  std::vector<Outcome> streamed(const char* password, DecryptAhead when,
                                const std::string& give_up_on = "") {
    decrypt_ahead_for_tests(when);
    open_log_at(log_path());
    StreamedMembers sink;
    sink.give_up_on = give_up_on;
    Outcome walk;
    walk.ok = rar_stream_members(archive_path().c_str(), password, sink);
    walk.reason = last_reason();
    EXPECT_TRUE(extraction_is_idle());
    walk.log = messages();
    std::vector<Outcome> all{walk};
    all.insert(all.end(), sink.members.begin(), sink.members.end());
    return all;
  }

  void expect_same_streamed(const char* password, const std::string& what,
                            const std::string& give_up_on = "") {
    std::vector<Outcome> without = streamed(password, DecryptAhead::NEVER, give_up_on);
    std::vector<Outcome> with = streamed(password, DecryptAhead::ALWAYS, give_up_on);
    ASSERT_EQ(without.size(), with.size()) << what;
    for (size_t i = 0; i < with.size(); i++)
      expect_same(without[i], with[i], what + ", streamed, entry " + std::to_string(i));
  }
};

const Bytes LARGE = small_alphabet_noise(700 * 1024, 1);  // packed: more than four chunks
const Bytes SMALL = small_alphabet_noise(60 * 1024, 2);   // packed: less than a part

TEST_F(DecryptAheadTest, EveryPathDeliversWhatItDeliversWithoutTheThread) {
  for (CpuPath path : {CpuPath::PLAIN, CpuPath::AVX2, CpuPath::AVX512}) {
    if (!cpu_has_path(path)) continue;
    cpu_set_cap(path);
    for (bool solid : {false, true}) {
      std::string what = std::string(cpu_path_name(path)) + (solid ? ", solid" : "");
      write_archive(archive_of({member("large", LARGE), member("small", SMALL)}, "pw", solid,
                               rar::writer::Method::NORMAL));
      for (const char* name : {"large", "small"}) {
        Outcome with = whole(name, "pw", DecryptAhead::ALWAYS);
        EXPECT_TRUE(with.bytes == (name[0] == 'l' ? LARGE : SMALL)) << what << ", " << name;
        expect_same(whole(name, "pw", DecryptAhead::NEVER), with, what + ", " + name);
      }
      expect_same_streamed("pw", what);
      expect_same_streamed("pw", what + ", giving up", "large");
    }
  }
}

// Where the member's packed data starts and how long it is.
struct PackedData {
  int64_t start = 0;
  uint32_t size = 0;
};

class FindPackedData : public MemberSink {
 public:
  PackedData found;
  bool wants() override {
    found.size = file_header().packed_size;
    found.start = next_block_pos() - int64_t(found.size);
    return false;
  }
  bool write(const uint8_t*, uint32_t) override { return true; }
  void done(int) override {}
};

// Cuts inside the packed data, at and around the ends of blocks, parts and
// chunks; and a wrong password, whose bytes decode to anything.
TEST_F(DecryptAheadTest, ACutArchiveOrAWrongPasswordFailsAsWithoutTheThread) {
  Bytes archive = archive_of({member("large", LARGE)}, "pw", false, rar::writer::Method::NORMAL);
  write_archive(archive);
  FindPackedData finder;
  ASSERT_EQ(rar_stream_members(archive_path().c_str(), "pw", finder), 1);
  PackedData data = finder.found;
  ASSERT_GT(data.size, 4 * AHEAD_CHUNK);

  std::vector<int64_t> cuts = {0, 1, 15, 16, 17, 8191, 8192, 8193};
  for (uint32_t edge : {AHEAD_PART, AHEAD_CHUNK, 3 * AHEAD_CHUNK + AHEAD_PART})
    for (int64_t off : {-16, -1, 0, 1, 16}) cuts.push_back(edge + off);
  cuts.push_back(data.size - 1);
  for (int64_t cut : cuts) {
    std::string what = "cut after " + std::to_string(cut) + " packed bytes";
    write_archive(Bytes(archive.begin(), archive.begin() + data.start + cut));
    expect_same(whole("large", "pw", DecryptAhead::NEVER),
                whole("large", "pw", DecryptAhead::ALWAYS), what);
    expect_same_streamed("pw", what);
  }
  write_archive(archive);
  expect_same(whole("large", "wrong", DecryptAhead::NEVER),
              whole("large", "wrong", DecryptAhead::ALWAYS), "wrong password");
  expect_same_streamed("wrong", "wrong password");
}

}  // namespace
