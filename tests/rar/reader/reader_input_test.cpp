// An archive in memory is read exactly as the same bytes in a file: first
// the input's reads and seeks against a file's, then everything the reader's
// entry points report, and log, on good and damaged archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rar/format/crc32.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/archive_input.h"
#include "rar/reader/member_extraction.h"
#include "rar/reader/reader_testing.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace reader_test;

const char PASSWORD[] = "pR42tQ";

// One step on an open input, and what it reports as text.
struct Step {
  enum Kind { READ, SEEK, TELL, SIZE } kind;
  int64_t value;  // bytes to read, or the seek's offset
  int origin;
};

std::string run_step(rar::ArchiveInput& input, const Step& step) {
  std::ostringstream out;
  switch (step.kind) {
    case Step::READ: {
      std::vector<uint8_t> buffer(size_t(step.value), 0xEE);
      uint32_t got = rar::input_read(input, buffer.data(), uint32_t(step.value));
      out << "read " << got << ":";
      for (uint32_t i = 0; i < got; i++) out << " " << int(buffer[i]);
      break;
    }
    case Step::SEEK:
      out << "seek " << rar::input_seek(input, step.value, step.origin);
      break;
    case Step::TELL:
      out << "tell " << rar::input_tell(input);
      break;
    case Step::SIZE:
      out << "size " << rar::input_size(input);
      break;
  }
  return out.str();
}

class ReaderInput : public ReaderTest {
 protected:
  // The steps on the bytes as a file and as memory, side by side.
  void expect_same_steps(const Bytes& bytes, const std::vector<Step>& steps) {
    write_archive(bytes);
    rar::ArchiveInput file{}, memory{};
    ASSERT_TRUE(rar::input_open(file, rar::archive_at(archive_path().c_str())));
    ASSERT_TRUE(rar::input_open(memory, rar::archive_in_memory(bytes.data(), bytes.size(), "")));
    for (size_t i = 0; i < steps.size(); i++)
      EXPECT_EQ(run_step(memory, steps[i]), run_step(file, steps[i])) << "step " << i;
    rar::input_close(file);
    rar::input_close(memory);
  }
};

TEST_F(ReaderInput, MemorySeeksAndReadsAsAFile) {
  using S = Step;
  const std::vector<Step> steps = {
      {S::SIZE, 0, 0},           {S::TELL, 0, 0},          {S::READ, 4, 0},
      {S::SIZE, 0, 0},           {S::TELL, 0, 0},          {S::READ, 100, 0},  // short at the end
      {S::READ, 5, 0},           {S::SEEK, 50, SEEK_SET},  {S::TELL, 0, 0},    // past the end
      {S::READ, 3, 0},           {S::SEEK, -45, SEEK_CUR}, {S::READ, 2, 0},
      {S::SEEK, -100, SEEK_CUR}, {S::TELL, 0, 0},          {S::READ, 1, 0},  // before the start
      {S::SEEK, -1, SEEK_SET},   {S::TELL, 0, 0},          {S::SEEK, -3, SEEK_END},
      {S::READ, 10, 0},          {S::SEEK, 7, SEEK_END},   {S::TELL, 0, 0},
      {S::READ, 1, 0},           {S::SEEK, 0, SEEK_SET},   {S::READ, 0, 0},
      {S::TELL, 0, 0},           {S::SEEK, -1, SEEK_END},  {S::READ, 1, 0},
  };
  expect_same_steps(pattern_bytes(10), steps);
  expect_same_steps({}, steps);
}

// Prints one extraction; "b.txt" is the member most archives of the corpus hold.
void get(std::ostream& out, const rar::ArchiveSource& archive, const char* name,
         const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 12345;
  int ok = rar::rar_get_member(&bytes, &count, name, archive, password);
  uint32_t crc = ok ? ~rar::crc32_update(0xFFFFFFFF, bytes, count) : 0;
  out << "get " << name << (password ? " (password)" : "") << ": " << ok << " " << count << " "
      << crc << " " << (bytes != nullptr) << " " << int(rar::last_reason()) << " "
      << int(rar::last_data_fault()) << " idle " << rar::extraction_is_idle() << "\n";
  free(bytes);
}

class HeaderList : public rar::HeaderVisitor {
 public:
  explicit HeaderList(std::ostream& out) : out_(out) {}
  void member(int64_t offset) override {
    offsets.push_back(offset);
    if (names.size() < 4) names.push_back(rar::header_name());
    out_ << "  header " << offset << " " << rar::header_name() << " " << rar::file_header_intact()
         << "\n";
  }
  void sub_block(int64_t offset) override { out_ << "  sub-block " << offset << "\n"; }
  std::vector<std::string> names;
  std::vector<int64_t> offsets;

 private:
  std::ostream& out_;
};

// Streams every member into the transcript, piece by piece, bytes and all.
class StreamInto : public rar::MemberSink {
 public:
  explicit StreamInto(std::ostream& out) : out_(out) {}
  bool wants() override {
    out_ << "  streamed " << rar::header_name() << ":";
    return true;
  }
  bool write(const uint8_t* bytes, uint32_t count) override {
    out_ << " [" << std::string(reinterpret_cast<const char*>(bytes), count) << "]";
    return true;
  }
  void done(int ok) override { out_ << " ok " << ok << "\n"; }

 private:
  std::ostream& out_;
};

// Everything the reader reports on one archive, its log included: a member
// by name without and with a password, the header walk, each member it met,
// and the streaming walk.
class ReaderTranscript : public ReaderTest {
 protected:
  std::string transcript(const rar::ArchiveSource& archive) {
    open_log_at(log_path());
    std::ostringstream out;
    get(out, archive, "b.txt", nullptr);
    get(out, archive, "b.txt", PASSWORD);
    HeaderList walk(out);
    int64_t stop = -1;
    int whole = rar::rar_walk_headers(archive, walk, stop);
    out << "walk " << whole << " " << int(rar::last_reason()) << " " << stop << " size "
        << rar::archive_size() << "\n";
    for (const std::string& name : walk.names) get(out, archive, name.c_str(), PASSWORD);
    StreamInto stream(out);
    whole = rar::rar_stream_members(archive, PASSWORD, stream);
    out << "stream " << whole << " " << int(rar::last_reason()) << "\n";
    for (const std::string& message : messages()) out << "log: " << message << "\n";
    return out.str();
  }

  // The bytes as the file archive_path() and as memory under the same name.
  void expect_same_transcript(const Bytes& bytes, const std::string& what) {
    write_archive(bytes);
    std::string from_file = transcript(rar::archive_at(archive_path().c_str()));
    std::string from_memory = transcript(rar::archive_in_memory(
        bytes.empty() ? nullptr : bytes.data(), bytes.size(), archive_path().c_str()));
    EXPECT_EQ(from_memory, from_file) << what;
  }
};

// The committed corpus of good and damaged archives (cut in a header or in
// data, flipped bytes, sub-blocks, wrong passwords, fuzz finds ...), and an
// empty input.
TEST_F(ReaderTranscript, CorpusReadsAlikeFromMemory) {
  const char* data = getenv("MUSICDISK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  size_t archives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(data) + "/reader-log")) {
    expect_same_transcript(read_file(entry.path().string()), entry.path().filename().string());
    archives++;
  }
  EXPECT_GT(archives, 20u);
  expect_same_transcript({}, "no bytes at all");
}

// Every cut of a solid, encrypted, compressed archive: each end of the input
// (inside the marker, a header, a name, packed data, at a block's edge) must
// meet the same end-of-chain and damage rules.
TEST_F(ReaderTranscript, EveryCutReadsAlikeFromMemory) {
  Bytes whole = archive_of({member("a.txt", pattern_bytes(40, 1)), member("b.txt", bytes_of("bb"))},
                           PASSWORD, true, rar::writer::Method::NORMAL);
  for (size_t size = 0; size <= whole.size(); size++)
    expect_same_transcript(Bytes(whole.begin(), whole.begin() + long(size)),
                           "cut at " + std::to_string(size));
}

// A window lent for many requests starts each one empty, as a fresh one
// does, however an earlier request filled it: here a solid member decoded
// first (the member it continues cut out of the archive) whose matches all
// reach back into that member's bytes, so that any byte left over shows.
// The decoder's other state goes on from request to request either way, so
// both runs follow the same requests.
TEST_F(ReaderTranscript, LentWindowStartsEmptyAsAFreshOne) {
  Bytes text = pattern_bytes(3000, 1);
  Bytes solid = archive_of({member("a.txt", text), member("b.txt", text)}, "", true,
                           rar::writer::Method::NORMAL);
  HeaderList offsets(std::cout);
  int64_t stop = 0;
  ASSERT_EQ(
      rar::rar_walk_headers(rar::archive_in_memory(solid.data(), solid.size(), ""), offsets, stop),
      1);
  ASSERT_EQ(offsets.offsets.size(), 2u);
  Bytes orphan(solid.begin(), solid.begin() + offsets.offsets[0]);
  orphan.insert(orphan.end(), solid.begin() + offsets.offsets[1], solid.end());
  Bytes filler = archive_of({member("f.bin", pattern_bytes(rar::WINDOW_SIZE + 5000, 2))}, "", false,
                            rar::writer::Method::NORMAL);
  auto in_memory = [](const Bytes& bytes) {
    return rar::archive_in_memory(bytes.data(), bytes.size(), "archive");
  };

  transcript(in_memory(filler));
  std::string fresh = transcript(in_memory(orphan));
  std::vector<uint8_t> window(rar::WINDOW_SIZE);
  rar::lend_window(window.data());
  transcript(in_memory(filler));
  std::string lent = transcript(in_memory(orphan));
  rar::lend_window(nullptr);
  EXPECT_EQ(lent, fresh);
}

// A caller's member limit refuses as the built-in one does, naming the
// caller's figure, and lets a member of exactly that size through.
TEST_F(ReaderTranscript, CallerMemberLimitRefusesAsTheBuiltInOne) {
  Bytes archive = archive_of({member("b.txt", pattern_bytes(100))});
  rar::ArchiveSource source = rar::archive_in_memory(archive.data(), archive.size(), "archive");
  struct {
    uint32_t limit;
    int ok;
    rar::Reason reason;
  } cases[] = {{100, 1, rar::Reason::NONE},
               {99, 0, rar::Reason::MEMBER_TOO_LARGE},
               {rar::MAX_MEMBER_SIZE, 1, rar::Reason::NONE}};
  for (const auto& c : cases) {
    open_log_at(log_path());
    rar::limit_member_size(c.limit);
    uint8_t* bytes = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(rar::rar_get_member(&bytes, &count, "b.txt", source, nullptr), c.ok) << c.limit;
    EXPECT_EQ(rar::last_reason(), c.reason) << c.limit;
    if (!c.ok) {
      EXPECT_EQ(reasons(),
                std::vector<std::string>{"Member of 100 Bytes refused - larger than 99 Bytes."});
    }
    free(bytes);
  }
  rar::limit_member_size(rar::MAX_MEMBER_SIZE);
}

}  // namespace
