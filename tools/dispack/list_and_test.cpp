/*
 * Implements the list and test commands, which print their results line by line while callbacks
 * deliver the members. Listing walks the headers once for the summary and once more to print.
 * Testing takes a byte total from a first header walk, then streams the members through a sink
 * that drops the data and counts the members finished. A last header walk uses that count to name
 * the members the decoder never got to. Both commands turn the problems they meet into the exit
 * status.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "rar/format/dos_time.h"
#include "rar/reader/member_extraction.h"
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
    "player stops there), a damaged file header, a broken block chain or an\n"
    "archive cut short. Control characters and bytes that are not UTF-8 in\n"
    "names are shown as \\xHH. Exit 1 when the file is not a readable RAR 2.x\n"
    "archive or has any header problem.\n";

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

static std::string ratio_text(const FileHeader& h) {
  if (h.unpacked_size == 0) return "-";
  // Widened to 64 bits before multiplying, since 50,000,000 * 100 no longer fits in 32. The
  // division rounds down, so 2 of 3 bytes shows as 66%, and a member that grew when packed shows
  // more than 100%.
  return std::to_string(uint64_t(h.packed_size) * 100 / h.unpacked_size) + "%";
}

// The method byte: '0' stored, '1' to '5' the compression levels.
static std::string method_text(uint8_t method) {
  static const char* const names[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  // Both bounds keep the index within the six names: '3' gives index 3, "normal". A byte outside
  // them, such as '6', is shown in hex as 0x36.
  if (method >= METHOD_STORE && method < METHOD_STORE + 6) return names[method - METHOD_STORE];
  char text[8];
  snprintf(text, sizeof text, "0x%02X", method);
  return text;
}

// The header's MS-DOS date and time, as stored (local time of the packer).
static std::string date_text(uint32_t dos) {
  char text[24];
  DosTime t = dos_time_fields(dos);
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(t.year), unsigned(t.month),
           unsigned(t.day), unsigned(t.hour), unsigned(t.minute));
  return text;
}

static std::string flags_text(const FileHeader& h) {
  std::string text;
  if (h.flags & FILE_ENCRYPTED) text = "encrypted";
  // The comma is added only after "encrypted". Both marks together, "encrypted,solid", take 15
  // characters, exactly the width of the Flags column.
  if (h.flags & FILE_SOLID) text += text.empty() ? "solid" : ",solid";
  return text.empty() ? "-" : text;
}

// Compares with the whole mask, so a member with just some of its bits set is not taken for a
// folder.
static bool is_folder(const FileHeader& h) { return (h.flags & FILE_DIRECTORY) == FILE_DIRECTORY; }

static void print_member(const ListedMember& m) {
  const FileHeader& h = m.header;
  // The column widths must match those of the heading printed by run_list. The name is escaped
  // last, with the folder's slash already added, because it comes from the archive and could
  // otherwise upset the terminal or the line layout.
  printf("%10" PRIu32 " %10" PRIu32 " %6s  %-7s  %s  %-15s %s\n", h.unpacked_size, h.packed_size,
         ratio_text(h).c_str(), method_text(h.method).c_str(), date_text(h.file_time).c_str(),
         flags_text(h).c_str(), escaped(host_path(m.name) + (is_folder(h) ? "/" : "")).c_str());
  if (!m.problem.empty()) printf("  problem: %s\n", escaped(m.problem).c_str());
}

// Members and problems as they come, so that nothing is held.
class ListPrinter : public ArchiveVisitor {
 public:
  void member(const ListedMember& m) override { print_member(m); }
  void problem(const std::string& text) override { printf("problem: %s\n", escaped(text).c_str()); }
};

int run_list(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!parse_options(args, "", "", options, error)) return usage_error("list", error);
  // Comes before the operand count is checked, so that help works without an ARCHIVE.
  if (options.help) return fputs(LIST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("list", "list takes one ARCHIVE");
  const std::string& archive = options.operands[0];
  // Two walks over the headers: the count comes first in the output, and
  // nothing is held from one header to the next.
  ArchiveVisitor counter;
  ArchiveSummary summary;
  if (!walk_archive(archive, counter, summary, error)) return fail(error);
  printf("Archive %s: %s, %" PRIu64 " member%s\n", escaped(archive).c_str(),
         summary.solid ? "solid" : "not solid", summary.members, summary.members == 1 ? "" : "s");
  // The date column is 16 wide because date_text yields 16 characters, as in "1999-12-31 23:59";
  // print_member therefore needs no padding there.
  printf("%10s %10s %6s  %-7s  %-16s  %-15s %s\n", "Size", "Packed", "Ratio", "Method", "Date",
         "Flags", "Name");
  ListPrinter printer;
  if (!walk_archive(archive, printer, summary, error)) return fail(error);
  return summary.damaged ? EXIT_FAILED : EXIT_OK;
}

// Runs every member through the player's decoder and checks, keeping none
// of the bytes: one line per member as its check ends.
class TestSink : public MemberSink {
 public:
  TestSink(uint64_t total, bool quiet) : progress_("testing", total, quiet) {}
  bool wants() override {
    // Kept until done, where it can fail a member whose data decoded well.
    header_problem_ = header_problem();
    return true;
  }
  // Returning true for every block lets decoding run on to the member's final check.
  bool write(const uint8_t*, uint32_t count) override {
    progress_.add(count);
    return true;
  }
  void done(int ok) override {
    // Ends the progress display first, so that the result line does not run into it.
    progress_.finish();
    std::string name = escaped(host_path(header_name()));
    if (ok && header_problem_.empty()) {
      printf("OK      %s\n", name.c_str());
    } else if (ok) {
      printf("FAILED  %s: the data is whole, but its %s\n", name.c_str(),
             escaped(header_problem_).c_str());
      failed = true;
    } else {
      printf("FAILED  %s: %s\n", name.c_str(), escaped(failure_reason()).c_str());
      failed = true;
      // Only counted here, so that run_test gives the password hint once and not for each member.
      if (last_reason() == Reason::NO_PASSWORD) unkeyed_failures++;
    }
    // Output to a pipe or file is block-buffered; flushing shows each result as soon as its member
    // ends.
    fflush(stdout);
    // Failed members count too: UnreachedPrinter takes this number as the index of the first
    // member without a result line.
    tested++;
  }
  uint64_t tested = 0, unkeyed_failures = 0;
  bool failed = false;

 private:
  Progress progress_;
  std::string header_problem_;
};

// After the walk: the members it did not reach, and the archive's problems.
class UnreachedPrinter : public ArchiveVisitor {
 public:
  UnreachedPrinter(uint64_t reached, const std::string& why) : reached_(reached), why_(why) {}
  void member(const ListedMember& m) override {
    // Relies on both walks meeting the members in the same order. With reached_ at 2, indexes 0
    // and 1 pass silently and index 2 is the first one printed.
    if (index_++ >= reached_)
      printf("FAILED  %s: not reached (%s)\n", escaped(host_path(m.name)).c_str(),
             escaped(why_).c_str());
  }
  void problem(const std::string& text) override {
    printf("FAILED  archive: %s\n", escaped(text).c_str());
  }

 private:
  uint64_t index_ = 0, reached_;
  std::string why_;
};

int run_test(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p", "-q", options, error)) return usage_error("test", error);
  if (options.help) return fputs(TEST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("test", "test takes one ARCHIVE");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  ArchiveVisitor counter;
  ArchiveSummary summary;
  if (!walk_archive(archive, counter, summary, error)) return fail(error);
  TestSink sink(summary.unpacked_bytes, options.switches.count("-q") != 0);
  int walked = rar_stream_members(archive.c_str(), password.c_str(), sink);
  // Read right after the streaming, while it still tells why that walk ended.
  Reason why = last_reason();
  // A sub-block takes precedence over a failed member. In a solid archive a member is decoded with
  // the data of those before it, so one failure explains all that follow; otherwise the reader's
  // own reason is given.
  std::string unreached = why == Reason::SUB_BLOCK ? "the walk stops at a sub-block before it"
                          : sink.failed && summary.solid
                              ? "a member of this solid archive before it failed"
                              : reason_text(why);
  UnreachedPrinter printer(sink.tested, unreached);
  // Needed even when every member was tested, because this walk also prints the problems of the
  // archive itself.
  if (!walk_archive(archive, printer, summary, error)) return fail(error);
  if (sink.unkeyed_failures > 0)
    fail("the archive is encrypted: give its password with -p or DISPACK_PASSWORD");
  // A walk that stopped early or damaged headers fail the test even if each member reached was OK.
  return sink.failed || !walked || summary.damaged ? EXIT_FAILED : EXIT_OK;
}

}  // namespace dispack
