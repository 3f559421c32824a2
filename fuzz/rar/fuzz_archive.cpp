// fuzz_archive.cpp - archive bytes into rar_get_member.
//
// Every input is read as an archive from memory (rar::archive_in_memory)
// and asked for the member "b.txt", once without and, where it can make a
// difference, once with the disk's password, so that both the plain and the
// decrypting read of each member are reached. Whatever the bytes, the reader
// must return, hold nothing afterwards, and hand back either null and 0 or a
// block of exactly the count it reports. The headers are also walked as the
// archive tool walks them: every member met must hold its fixed part and its
// name (so no header overlaps the next), and the walk's verdict must agree
// with its reason.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>

#include "rar/format/debug_log.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
#include "rar/reader/reader_testing.h"
#include "tests/support/log_capture.h"

namespace {

const char WANTED_MEMBER[] = "b.txt";
const char PASSWORD[] = "pR42tQ";

// The input, under the name the log gives it.
rar::ArchiveSource archive;

// The window lent to the reader for the whole run: under ASan a fresh block
// of 1 MiB per request costs a mapping, its page faults and a shadow fill,
// more than most extractions. Poisoned between requests, so that a use
// after a request is reported as one of a freed window would be.
uint8_t* window = nullptr;

void extract(const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 12345;
  ASAN_UNPOISON_MEMORY_REGION(window, rar::WINDOW_SIZE);
  int ok = rar::rar_get_member(&bytes, &count, WANTED_MEMBER, archive, password);
  ASAN_POISON_MEMORY_REGION(window, rar::WINDOW_SIZE);
  if (!rar::extraction_is_idle()) abort();
  if (ok) {
    // Touch every byte: ASan reports a block shorter than the count.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum = uint8_t(sum + bytes[i]);
  } else if (bytes || count != 0) {
    abort();
  }
  free(bytes);
}

// The password only changes a request that processes an encrypted member. In
// an archive that is not solid the one member processed is the wanted one,
// the file header read last; a solid archive always gets the second request.
bool password_can_matter() {
  return (rar::main_header().flags & rar::ARCHIVE_SOLID) ||
         (rar::file_header().flags & rar::FILE_ENCRYPTED);
}

// Checks each member the header walk meets.
class HeaderRuleCheck : public rar::HeaderVisitor {
 public:
  void member(int64_t offset) override {
    if (rar::file_header().header_size < rar::FILE_HEADER_SIZE + rar::file_header().name_length)
      abort();
    if (offset < last_) abort();  // the chain only goes forward
    last_ = offset;
  }
  void sub_block(int64_t offset) override { last_ = offset; }

 private:
  int64_t last_ = 0;
};

void walk_headers() {
  HeaderRuleCheck check;
  int64_t stop = 0;
  int whole = rar::rar_walk_headers(archive, check, stop);
  if (whole != (rar::last_reason() == rar::Reason::NONE)) abort();
  if (!rar::extraction_is_idle()) abort();
}

}  // namespace

// Room for a member larger than the reader's window, so that one may still
// wrap it; an 8 KiB input hardly decodes to more.
constexpr uint32_t LARGEST_MEMBER = 2u << 20;

// The room most inputs get. A member is decoded until its size is reached or
// its packed bytes, and then a buffer's worth of left-over bytes, have run
// out: a truncated member that claims a large size costs some hundred
// thousand symbols of garbage, and under ASan a block over 128 KiB a mapping
// of its own. Past this limit a member is refused (MEMBER_TOO_LARGE); one
// input in four, by size, gets the full room, and one in 64 the reader's
// own limit, so that a claim over scripts/fuzz.sh's max_allocation_size_mb
// fails its allocation, as on a machine short of memory (one in sixteen
// cost a tenth of the run: claims of a few MiB then get their blocks).
constexpr uint32_t USUAL_MEMBER = 64u << 10;

static uint32_t member_limit_for(size_t size) {
  if (size % 64 == 1) return rar::MAX_MEMBER_SIZE;
  return size % 4 == 0 ? LARGEST_MEMBER : USUAL_MEMBER;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rar::debug_log_skip_first_open();
  log_capture::discard();
  window = static_cast<uint8_t*>(malloc(rar::WINDOW_SIZE));
  if (!window) abort();
  ASAN_POISON_MEMORY_REGION(window, rar::WINDOW_SIZE);
  rar::lend_window(window);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archive = rar::archive_in_memory(data, size, "(fuzz input in memory)");
  rar::limit_member_size(member_limit_for(size));
  extract(nullptr);
  if (password_can_matter()) extract(PASSWORD);
  walk_headers();
  return 0;
}
