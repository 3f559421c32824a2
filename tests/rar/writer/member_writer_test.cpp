// The member writer over outputs and inputs that fail, change size or fill
// the archive: each comes back as its reason. And a member that does not
// shrink under automatic packing is read a second time and stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rar/writer/archive_writer.h"
#include "tests/rar/support/reader_support.h"

namespace {

using rar::writer::Method;
using rar::writer::WriteFailure;
using reader_test::Bytes;

// Memory whose size counts from `base`, and which refuses appends after the
// first `appends_left` or every rewrite of a header, when told.
class TestOutput : public rar::writer::ArchiveOutput {
 public:
  Bytes bytes;
  uint64_t base = 0;
  int appends_left = 1 << 30;
  bool refuse_rewrite = false;

  uint64_t size() const override { return base + bytes.size(); }
  bool append(const uint8_t* data, size_t count) override {
    if (appends_left-- <= 0) return false;
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  bool write_at(uint64_t offset, const uint8_t* data, size_t count) override {
    if (refuse_rewrite) return false;
    std::copy(data, data + count, bytes.begin() + long(offset - base));
    return true;
  }
  bool truncate(uint64_t size) override {
    bytes.resize(size_t(size - base));
    return true;
  }
};

// A member's bytes in chunks, failing at read number `fail_at_read` (0:
// never) or at a rewind, when told.
class TestInput : public rar::writer::MemberInput {
 public:
  explicit TestInput(const Bytes& data) : bytes(data) {}
  Bytes bytes;
  int fail_at_read = 0;
  bool refuse_rewind = false;
  int reads = 0, rewinds = 0;
  bool broken = false;
  size_t at = 0;

  size_t read(const uint8_t*& chunk) override {
    if (++reads == fail_at_read) {
      broken = true;
      return 0;
    }
    size_t count = std::min(rar::writer::MEMBER_CHUNK, bytes.size() - at);
    chunk = bytes.data() + at;
    at += count;
    return count;
  }
  bool rewind() override {
    rewinds++;
    broken = refuse_rewind;
    at = 0;
    return !refuse_rewind;
  }
  bool failed() const override { return broken; }
};

Bytes text(size_t count) {
  Bytes bytes;
  const std::string line = "order 12 pattern 4 sample 7 loop\n";
  while (bytes.size() < count) bytes.insert(bytes.end(), line.begin(), line.end());
  bytes.resize(count);
  return bytes;
}

rar::writer::PackSettings settings_for(Method method, const std::string& password = "") {
  rar::writer::PackSettings settings;
  settings.method = method;
  settings.password = password;
  return settings;
}

// The archive's start (marker and main header: 20 bytes, one append), then
// one member "m", whose header is 33 bytes.
WriteFailure write_one(TestOutput& out, TestInput& input, uint64_t size,
                       const rar::writer::PackSettings& settings, uint64_t* progress = nullptr) {
  EXPECT_TRUE(rar::writer::start_archive(out, settings));
  rar::writer::MemberEntry entry{"m", size, 0, 0644, false};
  return rar::writer::write_member(out, entry, &input, settings, [&](size_t count) {
    if (progress) *progress += count;
  });
}

TEST(MemberWriter, FailuresComeBackAsReasons) {
  const uint64_t MAX = rar::writer::MAX_ARCHIVE_SIZE;
  const size_t HEADER = 33, START = 20;
  const int ALL = 1 << 30;
  const Bytes noise = reader_test::pattern_bytes(600000);
  const Bytes small_noise = reader_test::pattern_bytes(1000);
  const Bytes words = text(300000);
  struct Case {
    const char* what;
    Method method;
    const Bytes& bytes;
    uint64_t entry_size;  // 0: the bytes' own
    int appends_left;     // of the member's
    bool refuse_rewrite;
    int fail_at_read;
    bool refuse_rewind;
    uint64_t archive_at;  // where the archive would end before the member
    WriteFailure expected;
  } cases[] = {
      {"header refused", Method::STORE, small_noise, 0, 0, false, 0, false, 0,
       WriteFailure::OUTPUT_FAILED},
      {"stored data refused", Method::STORE, noise, 0, 1, false, 0, false, 0,
       WriteFailure::OUTPUT_FAILED},
      {"packed data refused", Method::NORMAL, words, 0, 1, false, 0, false, 0,
       WriteFailure::OUTPUT_FAILED},
      {"header not completed", Method::FAST, words, 0, ALL, true, 0, false, 0,
       WriteFailure::OUTPUT_FAILED},
      {"read fails in the middle", Method::NORMAL, noise, 0, ALL, false, 2, false, 0,
       WriteFailure::INPUT_FAILED},
      {"read fails at once", Method::STORE, noise, 0, ALL, false, 1, false, 0,
       WriteFailure::INPUT_FAILED},
      {"no second reading", Method::AUTOMATIC, small_noise, 0, ALL, false, 0, true, 0,
       WriteFailure::INPUT_FAILED},
      {"grew by a byte", Method::STORE, small_noise, 999, ALL, false, 0, false, 0,
       WriteFailure::SIZE_CHANGED},
      {"grew past a chunk", Method::NORMAL, noise, 1000, ALL, false, 0, false, 0,
       WriteFailure::SIZE_CHANGED},
      {"shrank", Method::BEST, words, 300001, ALL, false, 0, false, 0, WriteFailure::SIZE_CHANGED},
      {"stored past the cap", Method::STORE, small_noise, 0, ALL, false, 0, false,
       MAX - HEADER - 999, WriteFailure::ARCHIVE_TOO_LARGE},
      {"stored to the cap", Method::STORE, small_noise, 0, ALL, false, 0, false,
       MAX - HEADER - 1000, WriteFailure::NONE},
      {"packed past the cap", Method::NORMAL, words, 0, ALL, false, 0, false, MAX - 100,
       WriteFailure::ARCHIVE_TOO_LARGE},
      {"stored after all, past the cap", Method::AUTOMATIC, small_noise, 0, ALL, false, 0, false,
       MAX - HEADER - 999, WriteFailure::ARCHIVE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    TestOutput out;
    out.appends_left = c.appends_left == ALL ? ALL : 1 + c.appends_left;
    out.refuse_rewrite = c.refuse_rewrite;
    out.base = c.archive_at ? c.archive_at - START : 0;
    TestInput input(c.bytes);
    input.fail_at_read = c.fail_at_read;
    input.refuse_rewind = c.refuse_rewind;
    uint64_t size = c.entry_size ? c.entry_size : c.bytes.size();
    EXPECT_EQ(write_one(out, input, size, settings_for(c.method)), c.expected) << c.what;
  }
}

// Stored after all, it is byte for byte the stored member, counted once in
// the progress, and the compressor has forgotten it.
TEST(MemberWriter, MemberThatDoesNotShrinkIsStored) {
  for (const char* password : {"", "pw"}) {
    for (size_t size : {size_t(0), size_t(100), size_t(700000)}) {
      Bytes bytes = reader_test::pattern_bytes(size);
      TestOutput automatic, stored;
      TestInput twice(bytes), once(bytes);
      uint64_t counted = 0;
      EXPECT_EQ(
          write_one(automatic, twice, size, settings_for(Method::AUTOMATIC, password), &counted),
          WriteFailure::NONE);
      EXPECT_EQ(write_one(stored, once, size, settings_for(Method::STORE, password)),
                WriteFailure::NONE);
      EXPECT_EQ(automatic.bytes, stored.bytes) << size << " " << password;
      EXPECT_EQ(counted, size);
      EXPECT_EQ(twice.rewinds, 1);
    }
  }
}

}  // namespace
