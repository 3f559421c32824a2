#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/member_extraction.h"
#include "tools/dispack/cli.h"

namespace dispack {

static const char EXTRACT_HELP[] =
    "usage: dispack extract [-p PASSWORD] [-f] [-q] [-C DIR] ARCHIVE [MEMBER...]\n"
    "       dispack extract [-p PASSWORD] [-f] [-q] ARCHIVE MEMBER -o FILE|-\n"
    "\n"
    "Extracts the members of ARCHIVE (all of them when no MEMBER is named)\n"
    "with the player's own reader, each under its stored path below DIR;\n"
    "folders are made as needed. Member names compare as the player compares\n"
    "them: case-blind for a..z, with \\ / and _ alike.\n"
    "  -C DIR       extract below DIR (default: the current folder; made if missing)\n"
    "  -o FILE      write the one MEMBER to FILE; '-' writes it to standard output\n"
    "               (bytes reach the output before the member's check is done: a\n"
    "               failure is then told by the exit status)\n"
    "  -f           replace existing files (without -f an existing file is never\n"
    "               replaced: its member is reported and skipped)\n"
    "  -q           no progress display\n"
    "  -p PASSWORD  the archive password (else DISPACK_PASSWORD from the\n"
    "               environment; -p is visible to other users of the machine).\n"
    "               RAR 2.0 stores no password check: a wrong password shows as\n"
    "               'wrong password or damaged data'.\n"
    "Files get back their modification time and, when packed on a Unix host,\n"
    "their rwx permission bits. A member whose name would lead outside DIR\n"
    "(absolute, drive letter, '..') is refused; the others still come out.\n"
    "No partial file is ever left behind. Exit status 1 when any member failed,\n"
    "was refused or skipped.\n";

// RAR's directory entries carry all three bits of the dictionary-size field.
constexpr uint16_t DIRECTORY_FLAGS = 0xE0;
constexpr uint8_t HOST_OS_UNIX = 3;
constexpr uint32_t UNIX_RWX_BITS = 0777;

// The MS-DOS date and time of a header, as local time.
static int64_t unix_time(uint32_t dos) {
  tm local{};
  local.tm_year = int((dos >> 25) & 0x7F) + 80;
  local.tm_mon = int((dos >> 21) & 0x0F) - 1;
  local.tm_mday = int((dos >> 16) & 0x1F);
  local.tm_hour = int((dos >> 11) & 0x1F);
  local.tm_min = int((dos >> 5) & 0x3F);
  local.tm_sec = int(dos & 0x1F) * 2;
  local.tm_isdst = -1;
  time_t when = mktime(&local);
  return when == time_t(-1) ? -1 : int64_t(when);
}

// Makes every folder on the way to `relative` below `root` (which exists).
static bool make_parent_folders(const std::string& root, const std::string& relative,
                                std::string& error) {
  for (size_t cut = relative.find('/'); cut != std::string::npos;
       cut = relative.find('/', cut + 1)) {
    std::string folder = root + "/" + relative.substr(0, cut);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      error = with_reason("cannot make folder " + folder);
      return false;
    }
  }
  return true;
}

static bool make_folder_tree(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  std::string relative = path[0] == '/' ? path.substr(1) : path;
  if (!make_parent_folders(path[0] == '/' ? "" : ".", relative + "/", error)) return false;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  return true;
}

// Streams the wanted members into their files, one at a time.
class ExtractSink : public rar::MemberSink {
 public:
  ExtractSink(const Options& options, uint64_t total)
      : force_(options.switches.count("-f") != 0),
        progress_("extracting", total, options.switches.count("-q") != 0) {
    auto dir = options.values.find("-C");
    root_ = dir == options.values.end() ? "." : dir->second;
    auto out = options.values.find("-o");
    if (out != options.values.end()) output_ = out->second;
    requested_.assign(options.operands.begin() + 1, options.operands.end());
    found_.assign(requested_.size(), false);
  }

  bool wants() override {
    name_ = shown_ = rar::header_name;
    if (!is_requested()) return false;
    if ((rar::file_header.flags & DIRECTORY_FLAGS) == DIRECTORY_FLAGS) {
      make_directory_entry();
      return false;
    }
    header_notes_ = walk_reasons(take_log_capture());
    if (output_ == "-") return true;
    std::string why = unsafe_name_reason(name_);
    if (!why.empty()) return refuse("refusing member " + name_ + ": " + why);
    shown_ = host_path(name_);
    std::string target = output_.empty() ? root_ + "/" + host_path(name_) : output_;
    struct stat info;
    if (!force_ && lstat(target.c_str(), &info) == 0)
      return refuse(target + " exists (use -f to overwrite); " + shown_ + " skipped");
    std::string error;
    if (output_.empty() && !make_parent_folders(root_, host_path(name_), error))
      return refuse(error);
    if (!file_.open(target, error)) return refuse(error);
    return true;
  }

  bool write(const uint8_t* bytes, uint32_t count) override {
    progress_.add(count);
    if (output_ == "-") {
      if (fwrite(bytes, 1, count, stdout) == count) return true;
      write_error_ = with_reason("cannot write to standard output");
      return false;
    }
    if (file_.write(bytes, count)) return true;
    write_error_ = with_reason("cannot write " + file_.path());
    return false;
  }

  void done(int ok) override {
    std::string reasons = joined(header_notes_, walk_reasons(take_log_capture()));
    std::string error;
    if (!ok) {
      file_.discard();
      report(write_error_.empty()
                 ? "cannot extract " + shown_ + ": " + failure_reason(rar::file_header, reasons)
                 : write_error_);
      write_error_.clear();
      return;
    }
    if (output_ == "-") {
      if (fflush(stdout) != 0) report(with_reason("cannot write to standard output"));
      return;
    }
    const rar::FileHeader& h = rar::file_header;
    file_.set_metadata(h.host_os == HOST_OS_UNIX ? int(h.attributes & UNIX_RWX_BITS) : -1,
                       unix_time(h.file_time));
    if (!commit_file(file_, force_, error)) report(error);
  }

  // Members named on the command line that the archive does not hold.
  int report_missing(const std::string& archive) {
    for (size_t i = 0; i < requested_.size(); i++)
      if (!found_[i]) report("no member " + requested_[i] + " in " + archive);
    return failed_ ? EXIT_FAILED : EXIT_OK;
  }
  void finish() { progress_.finish(); }

 private:
  bool is_requested() {
    if (requested_.empty()) return true;
    bool wanted = false;
    for (size_t i = 0; i < requested_.size(); i++) {
      if (rar::compare_member_names(requested_[i].c_str(), name_.c_str()) != 0) continue;
      // -o takes one member: the first that matches, as the player would.
      if (found_[i] && !output_.empty()) continue;
      found_[i] = true;
      wanted = true;
    }
    return wanted;
  }

  void make_directory_entry() {
    if (!output_.empty()) return;
    std::string why = unsafe_name_reason(name_);
    std::string error;
    if (!why.empty())
      refuse("refusing member " + name_ + ": " + why);
    else if (!make_parent_folders(root_, host_path(name_) + "/", error))
      refuse(error);
  }

  bool refuse(const std::string& message) {
    report(message);
    return false;
  }
  void report(const std::string& message) {
    progress_.finish();
    fail(message);
    failed_ = true;
  }

  bool force_;
  std::string root_, output_, name_, shown_, write_error_, header_notes_;
  std::vector<std::string> requested_;
  std::vector<bool> found_;
  common::AtomicFile file_;
  Progress progress_;
  bool failed_ = false;
};

// Unpacked bytes the extraction will deliver, for the progress display.
static uint64_t bytes_to_extract(const Listing& listing, const std::vector<std::string>& names) {
  uint64_t total = 0;
  for (const ListedMember& m : listing.members) {
    bool wanted = names.empty();
    for (const std::string& name : names)
      wanted = wanted || rar::compare_member_names(name.c_str(), m.name.c_str()) == 0;
    if (wanted) total += m.header.unpacked_size;
  }
  return total;
}

int run_extract(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p -o -C", "-f -q", options, error))
    return usage_error("extract", error);
  if (options.help) return fputs(EXTRACT_HELP, stdout), EXIT_OK;
  if (options.operands.empty()) return usage_error("extract", "extract takes ARCHIVE [MEMBER...]");
  if (options.values.count("-o") && options.operands.size() != 2)
    return usage_error("extract", "-o takes exactly one MEMBER");
  if (options.values.count("-o") && options.values.count("-C"))
    return usage_error("extract", "-o and -C do not go together");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  Listing listing;
  if (!read_listing(archive, listing, error)) return fail(error);
  auto dir = options.values.find("-C");
  if (dir != options.values.end() && !make_folder_tree(dir->second, error)) return fail(error);

  std::vector<std::string> names(options.operands.begin() + 1, options.operands.end());
  ExtractSink sink(options, bytes_to_extract(listing, names));
  start_log_capture();
  int walked = rar::rar_stream_members(archive.c_str(), password.c_str(), sink);
  std::vector<std::string> entries = stop_log_capture();
  sink.finish();
  int result = sink.report_missing(archive);
  if (!walked) {
    std::string reasons = walk_reasons(entries);
    return fail("extraction of " + archive + " stopped early" +
                (reasons.empty() ? std::string(": a member of this solid archive failed, and "
                                               "the members after it depend on it")
                                 : ": " + reasons));
  }
  return result;
}

}  // namespace dispack
