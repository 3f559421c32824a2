#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/member_extraction.h"
#include "tools/dispack/cli.h"

namespace dispack {

using namespace rar;

static const char LIST_HELP[] =
    "usage: dispack list ARCHIVE\n"
    "\n"
    "Lists the members of a RAR 2.x archive, one line each: unpacked size,\n"
    "packed size, ratio (packed of unpacked), method (stored, or the level it\n"
    "was compressed at: fastest, fast, normal, good, best), date and time of\n"
    "the file, marks (encrypted; solid = continues the member before) and\n"
    "the name. Says whether the archive is solid and reports header problems\n"
    "the player would meet: a header CRC that does not match, a sub-block (the\n"
    "player stops there) or a broken block chain. Control bytes in names are\n"
    "shown as \\xHH. Exit 1 when the file is not a readable RAR 2.x archive.\n";

static const char TEST_HELP[] =
    "usage: dispack test [-p PASSWORD] [-q] ARCHIVE\n"
    "\n"
    "Extracts every member exactly as the player does, without writing it\n"
    "anywhere, and prints one line per member: OK, or FAILED with the reader's\n"
    "reasons. RAR 2.0 stores no password check, so a wrong password shows as\n"
    "'wrong password or damaged data'. Exit 1 if any member failed or the\n"
    "archive's headers are damaged.\n"
    "  -p PASSWORD  the archive password (else DISPACK_PASSWORD from the environment)\n"
    "  -q           no progress display\n";

static std::string offset_text(long offset) { return std::to_string(offset); }

static long file_size() {
  long here = ftell(archive_file);
  fseek(archive_file, 0, SEEK_END);
  long size = ftell(archive_file);
  fseek(archive_file, here, SEEK_SET);
  return size;
}

// Walks the file headers as the driver does, but goes on past sub-blocks.
static void walk_headers(Listing& listing) {
  long size = file_size();
  for (;;) {
    start_log_capture();
    uint32_t count = read_block(FILE_HEAD | SEARCH_STOP_AT_SUB_BLOCK);
    std::vector<std::string> entries = stop_log_capture();
    if (count == 0) {
      if (block_start < size)
        listing.problems.push_back("block chain broken at offset " + offset_text(block_start) +
                                   " (the player stops here)");
      // The header before claimed more bytes than the file holds: the archive
      // was cut, and whatever followed that block is lost.
      if (block_start > size)
        listing.problems.push_back("archive cut: a block reaches offset " +
                                   offset_text(block_start) + ", beyond the end of the file at " +
                                   offset_text(size));
      return;
    }
    if (found_block_type == SUB_HEAD) {
      listing.problems.push_back("sub-block at offset " + offset_text(block_start) +
                                 " (the player stops here)");
    } else {
      listing.members.push_back(ListedMember{header_name, file_header, entries});
    }
    file_seek(archive_file, next_block_pos, SEEK_SET);
  }
}

bool read_listing(const std::string& path, Listing& listing, std::string& error) {
  crc32_build_table();
  archive_file = fopen(path.c_str(), "rb");
  if (!archive_file) {
    error = with_reason("cannot open " + path);
    return false;
  }
  start_log_capture();
  int recognised = read_archive_marker();
  std::vector<std::string> entries = stop_log_capture();
  if (recognised) {
    listing.solid = (main_header.flags & ARCHIVE_SOLID) != 0;
    file_seek(archive_file, long(main_header.header_size) - long(MAIN_HEADER_SIZE), SEEK_CUR);
    walk_headers(listing);
  } else {
    error = path + ": not a RAR 2.x archive" + (entries.empty() ? "" : " (" + entries[0] + ")");
  }
  fclose(archive_file);
  archive_file = nullptr;
  return recognised != 0;
}

static std::string ratio_text(const FileHeader& h) {
  if (h.unpacked_size == 0) return "-";
  return std::to_string(uint64_t(h.packed_size) * 100 / h.unpacked_size) + "%";
}

// The method byte: '0' stored, '1' to '5' the compression levels.
static std::string method_text(uint8_t method) {
  static const char* const names[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  if (method >= METHOD_STORE && method < METHOD_STORE + 6) return names[method - METHOD_STORE];
  char text[8];
  snprintf(text, sizeof text, "0x%02X", method);
  return text;
}

// The header's MS-DOS date and time, as stored (local time of the packer).
static std::string date_text(uint32_t dos) {
  char text[24];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", (dos >> 25) + 1980, (dos >> 21) & 0x0F,
           (dos >> 16) & 0x1F, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F);
  return text;
}

static std::string flags_text(const FileHeader& h) {
  std::string text;
  if (h.flags & FILE_ENCRYPTED) text = "encrypted";
  if (h.flags & FILE_SOLID) text += text.empty() ? "solid" : ",solid";
  return text.empty() ? "-" : text;
}

static void print_member(const ListedMember& m) {
  const FileHeader& h = m.header;
  printf("%10" PRIu32 " %10" PRIu32 " %6s  %-7s  %s  %-15s %s\n", h.unpacked_size, h.packed_size,
         ratio_text(h).c_str(), method_text(h.method).c_str(), date_text(h.file_time).c_str(),
         flags_text(h).c_str(), escaped(host_path(m.name)).c_str());
  for (const std::string& problem : m.problems) printf("  problem: %s\n", escaped(problem).c_str());
}

int run_list(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!parse_options(args, "", "", options, error)) return usage_error("list", error);
  if (options.help) return fputs(LIST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("list", "list takes one ARCHIVE");
  Listing listing;
  if (!read_listing(options.operands[0], listing, error)) return fail(error);
  printf("Archive %s: %s, %zu member%s\n", escaped(options.operands[0]).c_str(),
         listing.solid ? "solid" : "not solid", listing.members.size(),
         listing.members.size() == 1 ? "" : "s");
  printf("%10s %10s %6s  %-7s  %-16s  %-15s %s\n", "Size", "Packed", "Ratio", "Method", "Date",
         "Flags", "Name");
  for (const ListedMember& member : listing.members) print_member(member);
  for (const std::string& problem : listing.problems)
    printf("problem: %s\n", escaped(problem).c_str());
  return EXIT_OK;
}

// Runs every member through the player's decoder and checks, keeping none
// of the bytes: one line per member as its check ends.
class TestSink : public MemberSink {
 public:
  TestSink(uint64_t total, bool quiet) : progress_("testing", total, quiet) {}
  bool wants() override {
    header_notes_ = walk_reasons(take_log_capture());  // such as a broken header CRC
    return true;
  }
  bool write(const uint8_t*, uint32_t count) override {
    progress_.add(count);
    return true;
  }
  void done(int ok) override {
    progress_.finish();
    std::string reasons = joined(header_notes_, walk_reasons(take_log_capture()));
    std::string name = escaped(host_path(header_name));
    if (ok) {
      printf("OK      %s%s\n", name.c_str(),
             reasons.empty() ? "" : ("  (" + reasons + ")").c_str());
    } else {
      printf("FAILED  %s: %s\n", name.c_str(), failure_reason(file_header, reasons).c_str());
      failed = true;
    }
    fflush(stdout);
    tested++;
  }
  size_t tested = 0;
  bool failed = false;

 private:
  Progress progress_;
  std::string header_notes_;
};

int run_test(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p", "-q", options, error)) return usage_error("test", error);
  if (options.help) return fputs(TEST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("test", "test takes one ARCHIVE");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  Listing listing;
  if (!read_listing(archive, listing, error)) return fail(error);
  uint64_t total = 0;
  for (const ListedMember& member : listing.members) total += member.header.unpacked_size;
  TestSink sink(total, options.switches.count("-q") != 0);
  start_log_capture();
  int walked = rar_stream_members(archive.c_str(), password.c_str(), sink);
  std::string reasons = walk_reasons(stop_log_capture());
  int result = sink.failed || !walked ? EXIT_FAILED : EXIT_OK;
  for (size_t i = sink.tested; i < listing.members.size(); i++)
    printf("FAILED  %s: not reached (%s)\n", escaped(host_path(listing.members[i].name)).c_str(),
           reasons.empty() ? "a member of this solid archive before it failed" : reasons.c_str());
  for (const std::string& problem : listing.problems) {
    printf("FAILED  archive: %s\n", escaped(problem).c_str());
    result = EXIT_FAILED;
  }
  return result;
}

}  // namespace dispack
