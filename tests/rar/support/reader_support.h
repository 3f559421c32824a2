// reader_support.h - fixtures for the archive reader and dispack tests:
// private folders, archives made with the project's writer, and the
// reader's log pointed at a file of the test's own.
#ifndef TESTS_RAR_SUPPORT_READER_SUPPORT_H
#define TESTS_RAR_SUPPORT_READER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rar/writer/archive_writer.h"

namespace reader_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
Bytes bytes_of(const std::string& text);
// Deterministic bytes that are not all alike.
Bytes pattern_bytes(size_t count, uint32_t seed = 1);

rar::writer::MemberSource member(const std::string& name, const Bytes& bytes);
// A whole archive from the writer; fails the test when the writer refuses.
Bytes archive_of(const std::vector<rar::writer::MemberSource>& members,
                 const std::string& password = "", bool solid = false,
                 rar::writer::Method method = rar::writer::Method::STORE);

// The fields of a stored, unencrypted member, for building archives by hand.
rar::FileHeader stored_fields(const Bytes& bytes);

// Clean log state, pointed at `path`; the clock is the system's.
void open_log_at(const std::string& path);
// The messages of the entries in the log at `path`, in order.
std::vector<std::string> log_messages(const std::string& path);

struct Extraction {
  int ok;
  Bytes bytes;
  bool null_on_failure;  // failure handed back null bytes and a count of 0
};

// Extracts through rar_get_member; the test fails if the reader is left
// holding anything afterwards.
Extraction extract(const std::string& archive, const char* member, const char* password = nullptr);

// A private folder and a log of its own, for tests that drive the reader.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string archive_path() const { return dir_.path("test.rar"); }
  void write_archive(const Bytes& bytes) { write_file(archive_path(), bytes); }
  Extraction extract_member(const char* member, const char* password = nullptr) {
    return extract(archive_path(), member, password);
  }
  std::vector<std::string> messages() const { return log_messages(log_path()); }
  // The messages between the start entry and the final line.
  std::vector<std::string> reasons() const;
  std::string log_path() const { return dir_.path("log.txt"); }

  TempDir dir_;
};

}  // namespace reader_test

#endif
