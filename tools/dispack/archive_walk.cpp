// archive_walk.cpp - an archive's headers, one at a time, in the words that
// list, test, extract and check all use, so that they judge an archive alike.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
#include "tools/dispack/cli.h"

namespace dispack {

// Turns the archive reader's findings into the tool's own records, totals and wording.
// walk_archive wraps the caller's visitor in a SummingVisitor, which adds each block to the
// summary before passing it on. The current header, the last reason and the last marker are state
// held by the reader, so they are read inside a callback or straight after the walk.
std::string header_problem() {
  if (rar::file_header_intact()) return "";
  return rar::file_header().name_length >= rar::MAX_NAME_LENGTH
             ? "file header broken (the name is over 259 bytes and was cut)"
             : "file header broken: its CRC does not match (name, time or sizes may be wrong)";
}

// Where and why a chain that did not end at the end of the file stopped.
static std::string end_problem(rar::Reason why, int64_t offset) {
  std::string at = std::to_string(offset);
  switch (why) {
    case rar::Reason::MAIN_HEADER_SHORT:
      return "main header damaged: " + std::to_string(rar::main_header().header_size) +
             " bytes, shorter than its own fields (no member can be found)";
    case rar::Reason::ARCHIVE_CUT:
      // The offset tells the two kinds of cut apart. In a file of 1000 bytes, 1200 means that a
      // block claims to run past the end, while 990 means that the file stops within a header.
      if (offset > rar::archive_size())
        return "archive cut: a block reaches offset " + at + ", beyond the end of the file at " +
               std::to_string(rar::archive_size());
      return "archive cut: the file ends inside the block header at offset " + at;
    case rar::Reason::FILE_HEADER_SHORT:
      return "damaged file header at offset " + at +
             ": too short for its fields and name (the player stops here)";
    default:
      return "block chain broken at offset " + at + " (the player stops here)";
  }
}

namespace {

// Hands each block on as the tool's own record.
class SummingVisitor : public rar::HeaderVisitor {
 public:
  SummingVisitor(ArchiveVisitor& visitor, ArchiveSummary& summary)
      : visitor_(visitor), summary_(summary) {}
  void member(int64_t) override {
    ListedMember m{rar::header_name(), rar::file_header(), header_problem()};
    summary_.members++;
    // A member with a broken header is counted too, so the total can include a size its header got
    // wrong.
    summary_.unpacked_bytes += m.header.unpacked_size;
    if (!m.problem.empty()) summary_.damaged = true;
    visitor_.member(m);
  }
  void sub_block(int64_t offset) override {
    summary_.damaged = true;
    visitor_.problem("sub-block at offset " + std::to_string(offset) + " (the player stops here)");
  }

 private:
  ArchiveVisitor& visitor_;
  ArchiveSummary& summary_;
};

}  // namespace

bool walk_archive(const std::string& path, ArchiveVisitor& visitor, ArchiveSummary& summary,
                  std::string& error) {
  // Starts from zero, so a summary used for an earlier walk does not carry its totals into this
  // one.
  summary = ArchiveSummary();
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  SummingVisitor summing(visitor, summary);
  int64_t stop = 0;
  int whole = rar::rar_walk_headers(path.c_str(), summing, stop);
  rar::Reason why = rar::last_reason();
  if (why == rar::Reason::CANNOT_OPEN || why == rar::Reason::REQUEST_REFUSED) {
    // The reader may have changed errno since its own open failed. Opening the file again sets it
    // afresh for with_reason; if this open succeeds, the system has no reason to give and the
    // reader's text is used.
    FILE* again = fopen(path.c_str(), "rb");
    if (again) fclose(again);
    error = again ? path + ": " + rar::reason_text(why) : with_reason("cannot open " + path);
    return false;
  }
  if (why == rar::Reason::NOT_RAR) {
    // What the reader took the file for, when it knows.
    std::string took = rar::marker_text(rar::last_marker());
    error = path + ": not a RAR 2.x archive" + (took.empty() ? "" : " (" + took + ")");
    return false;
  }
  summary.solid = (rar::main_header().flags & rar::ARCHIVE_SOLID) != 0;
  // A broken chain still returns true, because the members before the break have been handed on.
  // Callers must look at summary.damaged as well as the result.
  if (!whole) {
    summary.damaged = true;
    summary.end_problem = end_problem(why, stop);
    visitor.problem(summary.end_problem);
  }
  return true;
}

}  // namespace dispack
