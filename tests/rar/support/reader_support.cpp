/*
 * Builds archives in memory, puts them in a private temporary folder, runs the reader on them and
 * collects what it returned and logged. A test usually makes its bytes with archive_of, or by hand
 * from stored_fields, saves them with write_file and reads a member back through extract. The
 * debug log is shared by the whole process, so the fixture points it at the test's own file in
 * SetUp and resets it in TearDown. messages and reasons then read that file back as text.
 */
#include "tests/rar/support/reader_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rar/format/crc32.h"
#include "rar/format/debug_log.h"
#include "rar/reader/member_extraction.h"
#include "rar/format/format_testing.h"
#include "rar/reader/reader_testing.h"

namespace reader_test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in place,
  // so the pattern has to be a writable string and holds the real folder name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/reader-test-XXXXXX";
  char* made = mkdtemp(&pattern[0]);
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // ASSERT_TRUE returns from this helper only; the calling test records the failure but runs on.
  ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern_bytes(size_t count, uint32_t seed) {
  Bytes bytes(count);
  // The xorshift steps below would stay at zero for ever from a zero state; adding 1 makes seed 0
  // start at 1.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  return bytes;
}

rar::writer::MemberSource member(const std::string& name, const Bytes& bytes) {
  rar::writer::MemberSource source;
  source.name = name;
  source.bytes = bytes;
  return source;
}

Bytes archive_of(const std::vector<rar::writer::MemberSource>& members, const std::string& password,
                 bool solid, rar::writer::Method method) {
  rar::writer::PackSettings settings;
  settings.method = method;
  settings.password = password;
  settings.solid = solid;
  Bytes out;
  std::string error;
  EXPECT_TRUE(rar::writer::build_archive(members, settings, out, error)) << error;
  return out;
}

rar::FileHeader stored_fields(const Bytes& bytes) {
  // The table has to exist before crc32_update runs below.
  rar::crc32_build_table();
  rar::FileHeader fields{};
  fields.block_type = rar::FILE_HEAD;
  fields.flags = rar::LONG_BLOCK;
  fields.packed_size = uint32_t(bytes.size());
  fields.unpacked_size = uint32_t(bytes.size());
  fields.data_crc = ~rar::crc32_update(0xFFFFFFFF, bytes.data(), uint32_t(bytes.size()));
  fields.unpack_version = rar::UNPACK_VERSION_20;
  fields.method = rar::METHOD_STORE;
  return fields;
}

void open_log_at(const std::string& path) {
  rar::debug_log_reset_for_tests();
  rar::debug_log_set_clock_for_tests(nullptr);
  rar::debug_log_skip_first_open();  // keeps the reader off its built-in path
  rar::debug_log_open(path.c_str());
}

std::vector<std::string> log_messages(const std::string& path) {
  static const std::string lead = "              - ";
  std::ifstream in(path);
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, lead.size(), lead) == 0) messages.push_back(line.substr(lead.size()));
  return messages;
}

Extraction extract(const std::string& archive, const char* member, const char* password) {
  static uint8_t sentinel;
  uint8_t* bytes = &sentinel;  // anything but null, to see failure clear it
  uint32_t count = 12345;
  Extraction result;
  result.ok = rar::rar_get_member(&bytes, &count, member, archive.c_str(), password);
  result.null_on_failure = !result.ok && bytes == nullptr && count == 0;
  if (result.ok) result.bytes.assign(bytes, bytes + count);
  // After a failure the pointer may still be the static sentinel, which must not reach free.
  free(result.ok ? bytes : nullptr);
  EXPECT_TRUE(rar::extraction_is_idle())
      << "the reader still holds the archive, a buffer or the password";
  return result;
}

void ReaderTest::SetUp() { open_log_at(log_path()); }

void ReaderTest::TearDown() { rar::debug_log_reset_for_tests(); }

std::vector<std::string> ReaderTest::reasons() const {
  std::vector<std::string> all = messages();
  // With fewer than two messages, begin() + 1 would pass end() - 1. Three messages give one
  // reason, two give none.
  if (all.size() < 2) return {};
  return std::vector<std::string>(all.begin() + 1, all.end() - 1);
}

}  // namespace reader_test
