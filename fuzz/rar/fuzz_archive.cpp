// fuzz_archive.cpp - archive bytes into rar_get_member.
//
// Every input is read as an archive from memory (fuzz/reader_seams_testing.h)
// and asked for the member "b.txt", once without and, where it can make a
// difference, once with the disk's password, so that both the plain and the
// decrypting read of each member are reached. Whatever the bytes, the reader
// must return, hold nothing afterwards, and hand back either null and 0 or a
// block of exactly the count it reports. The headers are also walked as the
// archive tool walks them: every member met must hold its fixed part and its
// name (so no header overlaps the next), and the walk's verdict must agree
// with its reason.
#include <cstdint>
#include <cstdlib>

#include "fuzz/reader_seams_testing.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
#include "rar/reader/reader_testing.h"

namespace {

const char WANTED_MEMBER[] = "b.txt";
const char PASSWORD[] = "pR42tQ";

void extract(const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 12345;
  int ok =
      rar::rar_get_member(&bytes, &count, WANTED_MEMBER, fuzz::memory_archive_path(), password);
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
  int whole = rar::rar_walk_headers(fuzz::memory_archive_path(), check, stop);
  if (whole != (rar::last_reason() == rar::Reason::NONE)) abort();
  if (!rar::extraction_is_idle()) abort();
}

}  // namespace

// Room for a member larger than the reader's window, so that one may still
// wrap it; an 8 KiB input hardly decodes to more.
constexpr size_t LARGEST_MEMBER = 2u << 20;

// The room most inputs get. A member is decoded until its size is reached or
// its packed bytes, and then a buffer's worth of left-over bytes, have run
// out: a truncated member that claims a large size costs some hundred
// thousand symbols of garbage. Past this limit a member fails its allocation
// instead (a path of its own); one input in four, by size, gets the full room.
constexpr size_t USUAL_MEMBER = 64u << 10;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::set_up_reader_seams();
  fuzz::fail_mallocs_above(LARGEST_MEMBER);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::set_memory_archive(data, size);
  fuzz::fail_mallocs_above(size % 4 == 0 ? LARGEST_MEMBER : USUAL_MEMBER);
  extract(nullptr);
  if (password_can_matter()) extract(PASSWORD);
  walk_headers();
  return 0;
}
