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
    "Lists the members of a RAR 2.x archive, one line each: name, unpacked\n"
    "size, packed size, ratio (packed of unpacked), unpack version, method\n"
    "(stored or compressed), flags (encrypted; solid = continues the member\n"
    "before) and CRC-32 of the unpacked data. Says whether the archive is\n"
    "solid and reports header problems the player would meet: a header CRC\n"
    "that does not match, a sub-block (the player stops there) or a broken\n"
    "block chain. Exit 1 when the file is not a readable RAR 2.x archive.\n";

static const char TEST_HELP[] =
    "usage: dispack test [-p PASSWORD] ARCHIVE\n"
    "\n"
    "Extracts every member in memory exactly as the player does and prints\n"
    "one line per member: OK, or FAILED with the reader's reasons.\n"
    "Exit 1 if any member failed or the archive's headers are damaged.\n"
    "The password comes from -p or the environment variable DISPACK_PASSWORD.\n";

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
    error = "cannot open " + path;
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

static std::string flags_text(const FileHeader& h) {
  std::string text;
  if (h.flags & FILE_ENCRYPTED) text = "encrypted";
  if (h.flags & FILE_SOLID) text += text.empty() ? "solid" : ",solid";
  return text.empty() ? "-" : text;
}

static void print_member(const ListedMember& m) {
  const FileHeader& h = m.header;
  printf("%-24s %10" PRIu32 " %10" PRIu32 " %6s %4u  %-10s  %-16s %08" PRIX32 "\n", m.name.c_str(),
         h.unpacked_size, h.packed_size, ratio_text(h).c_str(), unsigned(h.unpack_version),
         h.method == METHOD_STORE ? "stored" : "compressed", flags_text(h).c_str(), h.data_crc);
  for (const std::string& problem : m.problems) printf("  problem: %s\n", problem.c_str());
}

int run_list(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!parse_options(args, "", "", options, error)) return usage_error("list", error);
  if (options.help) return fputs(LIST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("list", "list takes one ARCHIVE");
  Listing listing;
  if (!read_listing(options.operands[0], listing, error)) return fail(error);
  printf("Archive %s: %s, %zu member%s\n", options.operands[0].c_str(),
         listing.solid ? "solid" : "not solid", listing.members.size(),
         listing.members.size() == 1 ? "" : "s");
  printf("%-24s %10s %10s %6s %4s  %-10s  %-16s %s\n", "Name", "Size", "Packed", "Ratio", "Ver",
         "Method", "Flags", "CRC-32");
  for (const ListedMember& member : listing.members) print_member(member);
  for (const std::string& problem : listing.problems) printf("problem: %s\n", problem.c_str());
  return EXIT_OK;
}

// Extracts one member through the player's entry point; the reasons on failure.
static bool test_member(const std::string& archive, const std::string& name,
                        const std::string& password, std::string& reasons) {
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  start_log_capture();
  int ok = rar_get_member(&bytes, &count, name.c_str(), archive.c_str(), password.c_str());
  reasons = extraction_reasons(stop_log_capture());
  free(bytes);
  return ok != 0;
}

int run_test(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p", "", options, error)) return usage_error("test", error);
  if (options.help) return fputs(TEST_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("test", "test takes one ARCHIVE");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  Listing listing;
  if (!read_listing(archive, listing, error)) return fail(error);
  int result = EXIT_OK;
  for (const ListedMember& member : listing.members) {
    std::string reasons;
    if (test_member(archive, member.name, password, reasons)) {
      printf("OK      %s%s\n", member.name.c_str(),
             reasons.empty() ? "" : ("  (" + reasons + ")").c_str());
    } else {
      printf("FAILED  %s: %s\n", member.name.c_str(),
             reasons.empty() ? "not reached" : reasons.c_str());
      result = EXIT_FAILED;
    }
  }
  for (const std::string& problem : listing.problems) {
    printf("FAILED  archive: %s\n", problem.c_str());
    result = EXIT_FAILED;
  }
  return result;
}

}  // namespace dispack
