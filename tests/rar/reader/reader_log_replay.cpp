// reader_log_replay - runs a fixed set of requests on each archive named on
// the command line and prints what the reader wrote to its log, with the
// outcome of each request. The log's entries (source line and file, message)
// are part of the reader's behaviour; reader_log_replay_test.sh holds this
// output on a committed corpus against the expected text, so that moving or
// reworking the reader cannot change a line unnoticed.
//
// Per archive: "b.txt" without and with the password (the fuzz harness's
// request), every member the header walk finds (at most four, with the
// password), and a streaming walk that wants every member. The clock is held
// at 0 and the banner's build line dropped, so the output is the same on
// every run and every build.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "rar/format/debug_log.h"
#include "rar/reader/member_extraction.h"
#include "rar/format/format_testing.h"

namespace {

const char PASSWORD[] = "pR42tQ";
constexpr size_t MAX_NAMES = 4;

uint32_t frozen_clock() { return 0; }

class NameCollector : public rar::HeaderVisitor {
 public:
  void member(int64_t offset) override {
    if (names.size() < MAX_NAMES) names.push_back(rar::header_name());
    printf("  header at %lld: %s%s\n", static_cast<long long>(offset), rar::header_name(),
           rar::file_header_intact() ? "" : " (header CRC mismatch)");
  }
  void sub_block(int64_t offset) override {
    printf("  sub-block at %lld\n", static_cast<long long>(offset));
  }
  std::vector<std::string> names;
};

class CountingSink : public rar::MemberSink {
 public:
  bool wants() override {
    crc_ = 0xFFFFFFFFu;
    count_ = 0;
    return true;
  }
  bool write(const uint8_t* bytes, uint32_t count) override {
    crc_ = rar::crc32_update(crc_, bytes, count);
    count_ += count;
    return true;
  }
  void done(int ok) override {
    printf("  streamed %s: ok %d, %llu bytes, crc %08x\n", rar::header_name(), ok,
           static_cast<unsigned long long>(count_), unsigned(~crc_));
  }

 private:
  uint32_t crc_ = 0;
  uint64_t count_ = 0;
};

void get_member(const char* archive, const char* name, const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  int ok = rar::rar_get_member(&bytes, &count, name, archive, password);
  uint32_t crc = ok ? ~rar::crc32_update(0xFFFFFFFFu, bytes, count) : 0;
  printf("  get %s (%s): ok %d, %u bytes, crc %08x, reason %d\n", name,
         password ? "password" : "no password", ok, unsigned(count), unsigned(crc),
         int(rar::last_reason()));
  free(bytes);
}

std::string file_text(const char* path) {
  std::string text;
  FILE* file = fopen(path, "rb");
  if (!file) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  fclose(file);
  return text;
}

void replay(const char* archive, const char* log_path) {
  printf("== %s\n", archive);
  rar::debug_log_open(log_path);
  get_member(archive, "b.txt", nullptr);
  get_member(archive, "b.txt", PASSWORD);
  NameCollector walk;
  int64_t stop = 0;
  int whole = rar::rar_walk_headers(archive, walk, stop);
  printf("  walk: whole %d, reason %d, stop %lld\n", whole, int(rar::last_reason()),
         static_cast<long long>(stop));
  for (const std::string& name : walk.names) get_member(archive, name.c_str(), PASSWORD);
  CountingSink sink;
  int streamed = rar::rar_stream_members(archive, PASSWORD, sink);
  printf("  stream: whole %d, reason %d\n", streamed, int(rar::last_reason()));
  // The log without its banner and build line: everything after the first
  // blank line.
  std::string log = file_text(log_path);
  size_t entries = log.find("\n\n");
  fputs("-- log\n", stdout);
  if (entries != std::string::npos) fputs(log.c_str() + entries + 2, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: reader_log_replay ARCHIVE...\n", stderr);
    return 2;
  }
  char log_path[] = "/tmp/reader_log_replay.XXXXXX";
  int fd = mkstemp(log_path);
  if (fd < 0) {
    perror("reader_log_replay");
    return 1;
  }
  close(fd);
  rar::debug_log_skip_first_open();  // the log is ours, never the built-in path
  rar::debug_log_set_clock_for_tests(frozen_clock);
  for (int i = 1; i < argc; i++) replay(argv[i], log_path);
  unlink(log_path);
  return 0;
}
