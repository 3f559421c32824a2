#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "rar/format/archive_layout.h"
#include "rar/format/dos_time.h"
#include "rar/format/member_names.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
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
    "               failure is then told by the exit status); a device or a pipe\n"
    "               named as FILE is written into, never replaced\n"
    "  -f           replace existing files (without -f an existing file is never\n"
    "               replaced: its member is reported and skipped)\n"
    "  -q           no progress display\n"
    "  -p PASSWORD  the archive password (else DISPACK_PASSWORD from the\n"
    "               environment; -p is visible to other users of the machine).\n"
    "               RAR 2.0 stores no password check: a wrong password shows as\n"
    "               'wrong password or damaged data'.\n"
    "Files and folders get back their modification time and, when packed on a\n"
    "Unix host, their rwx permission bits less the umask (a folder's after its\n"
    "contents). A member whose name would lead outside DIR (absolute, drive\n"
    "letter, '..') is refused, and so is one below a symbolic link inside DIR:\n"
    "links are never followed; the others still come out. No partial file is\n"
    "ever left behind, even when interrupted. Exit status 1 when any member\n"
    "failed, was refused or skipped, or when the archive is cut short or its\n"
    "block chain breaks (the members not reached are counted).\n";

constexpr uint32_t UNIX_RWX_BITS = 0777;

// The MS-DOS date and time of a header, as local time.
static int64_t unix_time(uint32_t dos) {
  rar::DosTime t = rar::dos_time_fields(dos);
  tm local{};
  local.tm_year = int(t.year) - 1900;
  local.tm_mon = int(t.month) - 1;
  local.tm_mday = int(t.day);
  local.tm_hour = int(t.hour);
  local.tm_min = int(t.minute);
  local.tm_sec = int(t.second);
  local.tm_isdst = -1;
  time_t when = mktime(&local);
  return when == time_t(-1) ? -1 : int64_t(when);
}

// Makes every folder on the way to `relative` below `root` (which exists).
// For the folder the user names with -C, where links are the user's own.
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
  std::string relative = path[0] == '/' ? path.substr(1) : path;
  if (!make_parent_folders(path[0] == '/' ? "" : ".", relative + "/", error)) return false;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  return true;
}

// Opens the folder `component` inside `parent`, making it when it is
// missing, and never through a symbolic link: whatever stands in its place
// that is not a real folder (a link planted by an earlier member or by
// anyone else, a file) is refused. -1 with errno on failure.
static int open_or_make_folder(int parent, const std::string& component) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, component.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    fd = openat(parent, component.c_str(), flags);
  }
  return fd;
}

// The folder that holds `relative` (a path of checked components) below the
// open folder `root`, made as needed, each step resolved beneath the one
// before. The caller closes the result; -1 with `error`.
static int open_folder_beneath(int root, const std::string& relative, const std::string& shown_root,
                               std::string& error) {
  int folder = fcntl(root, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  for (size_t cut; folder >= 0 && (cut = relative.find('/', start)) != std::string::npos;
       start = cut + 1) {
    int next = open_or_make_folder(folder, relative.substr(start, cut - start));
    int saved = errno;
    close(folder);
    folder = next;
    if (folder < 0) {
      std::string where = shown_root + "/" + relative.substr(0, cut);
      errno = saved;
      error = saved == ELOOP || saved == ENOTDIR ? "cannot extract below " + where +
                                                       ": it is not a real folder (a symbolic "
                                                       "link or a file stands in its place)"
                                                 : with_reason("cannot make folder " + where);
    }
  }
  if (folder < 0 && error.empty()) error = with_reason("cannot open folder " + shown_root);
  return folder;
}

// The process's umask, without changing it for longer than a moment.
static mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Streams the wanted members into their files, one at a time.
class ExtractSink : public rar::MemberSink {
 public:
  ExtractSink(const Options& options, int root_fd, uint64_t total)
      : force_(options.switches.count("-f") != 0),
        root_fd_(root_fd),
        umask_(current_umask()),
        progress_("extracting", total, options.switches.count("-q") != 0) {
    auto dir = options.values.find("-C");
    root_ = dir == options.values.end() ? "." : dir->second;
    auto out = options.values.find("-o");
    if (out != options.values.end()) output_ = out->second;
    requested_.assign(options.operands.begin() + 1, options.operands.end());
    found_.assign(requested_.size(), false);
    delivered_.assign(requested_.size(), false);
  }

  bool wants() override {
    seen++;
    name_ = shown_ = rar::header_name();
    current_.clear();
    if (!is_requested()) return false;
    header_problem_ = header_problem();
    if ((rar::file_header().flags & rar::FILE_DIRECTORY) == rar::FILE_DIRECTORY) {
      make_directory_entry();
      return false;
    }
    if (output_ == "-") {
      stream_ = stdout;
      return true;
    }
    std::string why = unsafe_name_reason(name_);
    if (!why.empty()) return refuse("refusing member " + name_ + ": " + why);
    shown_ = host_path(name_);
    std::string error;
    if (!output_.empty()) {
      // A device or a pipe there (/dev/null, a FIFO, /dev/stdout) is written
      // into, as a redirection would: a file put in its place would take it
      // away from everyone else.
      struct stat target;
      if (stat(output_.c_str(), &target) == 0 &&
          (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)))
        return open_stream(output_) || refuse(with_reason("cannot write " + output_));
      bool exists = lstat(output_.c_str(), &info_) == 0;
      if (exists && !S_ISREG(info_.st_mode) && !S_ISLNK(info_.st_mode))
        return refuse(output_ + " is not a regular file; " + shown_ + " skipped");
      if (exists && !force_)
        return refuse(output_ + " exists (use -f to overwrite); " + shown_ + " skipped");
      if (!file_.open(output_, error)) return refuse(error);
      return true;
    }
    int folder = open_folder_beneath(root_fd_, shown_, root_, error);
    if (folder < 0) return refuse(error);
    std::string leaf = base_name(shown_), target = root_ + "/" + shown_;
    bool exists = fstatat(folder, leaf.c_str(), &info_, AT_SYMLINK_NOFOLLOW) == 0;
    file_.set_flush_each(false);  // one syncfs at the end of the extraction
    bool opened = (force_ || !exists) && file_.open_at(folder, leaf, target, error);
    close(folder);
    if (exists && !force_)
      return refuse(target + " exists (use -f to overwrite); " + shown_ + " skipped");
    return opened || refuse(error);
  }

  bool write(const uint8_t* bytes, uint32_t count) override {
    progress_.add(count);
    if (stream_) {
      if (fwrite(bytes, 1, count, stream_) == count) return true;
      write_error_ = with_reason(stream_failure());
      return false;
    }
    if (file_.write(bytes, count)) return true;
    write_error_ = with_reason("cannot write " + file_.path());
    return false;
  }

  void done(int ok) override {
    std::string error;
    bool streamed = stream_ != nullptr, stream_written = close_stream();
    if (!ok) {
      file_.discard();
      report(write_error_.empty() ? "cannot extract " + shown_ + ": " + failure_reason()
                                  : write_error_);
      write_error_.clear();
      return;
    }
    if (streamed) {
      if (!stream_written) return report(with_reason(stream_failure()));
    } else {
      const rar::FileHeader& h = rar::file_header();
      file_.set_metadata(
          h.host_os == rar::HOST_OS_UNIX ? int(h.attributes & UNIX_RWX_BITS & ~umask_) : -1,
          unix_time(h.file_time));
      if (!commit_file(file_, force_, error)) return report(error);
    }
    if (!header_problem_.empty()) return report(shown_ + ": its " + header_problem_);
    for (size_t i : current_) delivered_[i] = true;
  }

  // Members named on the command line that were not delivered; the walk's
  // end when it did not reach the end of the archive.
  int finish(const std::string& archive, int walked, const ArchiveSummary& summary) {
    progress_.finish();
    finish_folders();
    std::string why = rar::reason_text(rar::last_reason());
    for (size_t i = 0; i < requested_.size(); i++) {
      if (found_[i]) continue;
      report("no member " + requested_[i] + " in " + archive +
             (walked ? "" : " (the extraction stopped early: " + why + ")"));
    }
    if (!requested_.empty()) {
      bool all_delivered = true;
      for (bool d : delivered_) all_delivered = all_delivered && d;
      return all_delivered && !failed_ ? EXIT_OK : EXIT_FAILED;
    }
    if (!walked) {
      uint64_t missed = summary.members > seen ? summary.members - seen : 0;
      rar::Reason stop = rar::last_reason();
      bool chain = stop == rar::Reason::ARCHIVE_CUT || stop == rar::Reason::CHAIN_BROKEN ||
                   stop == rar::Reason::FILE_HEADER_SHORT || stop == rar::Reason::MAIN_HEADER_SHORT;
      std::string end =
          chain ? summary.end_problem
          : stop == rar::Reason::SUB_BLOCK
              ? "a sub-block, where the reader stops"
              : "a member of this solid archive failed, and the members after it depend on it";
      report("extraction of " + archive + " stopped early: " + end + "; " + std::to_string(missed) +
             " listed member" + (missed == 1 ? "" : "s") + " not reached" +
             (chain ? ", and whatever followed the damage is lost" : ""));
    }
    return failed_ ? EXIT_FAILED : EXIT_OK;
  }

  uint64_t seen = 0;

 private:
  // The member goes to a stream: standard output, or a device or pipe at -o.
  bool open_stream(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "wb");
    if (!stream_) close(fd);
    return stream_ != nullptr;
  }
  std::string stream_failure() const {
    return output_ == "-" ? "cannot write to standard output" : "cannot write " + output_;
  }
  // Flushes the stream, and closes it unless it is standard output; false
  // when a write failed on the way.
  bool close_stream() {
    if (!stream_) return true;
    bool written = fflush(stream_) == 0 && !ferror(stream_);
    if (stream_ != stdout) written = fclose(stream_) == 0 && written;
    stream_ = nullptr;
    return written;
  }

  bool is_requested() {
    if (requested_.empty()) return true;
    bool wanted = false;
    for (size_t i = 0; i < requested_.size(); i++) {
      if (rar::compare_member_names(requested_[i].c_str(), name_.c_str()) != 0) continue;
      // -o takes one member: the first that matches, as the player would.
      if (found_[i] && !output_.empty()) continue;
      found_[i] = true;
      current_.push_back(i);
      wanted = true;
    }
    return wanted;
  }

  // A folder's entry makes the folder at once; its mode and time wait until
  // everything inside it is written, which would change the time and which
  // the mode might forbid.
  void make_directory_entry() {
    if (!output_.empty()) return;
    std::string why = unsafe_name_reason(name_);
    std::string error;
    if (!why.empty()) return (void)refuse("refusing member " + name_ + ": " + why);
    std::string path = host_path(name_);
    int folder = open_folder_beneath(root_fd_, path + "/", root_, error);
    if (folder < 0) return (void)refuse(error);
    const rar::FileHeader& h = rar::file_header();
    FolderMetadata metadata{
        path, h.host_os == rar::HOST_OS_UNIX ? int(h.attributes & UNIX_RWX_BITS & ~umask_) : -1,
        unix_time(h.file_time)};
    // A hostile archive may hold millions of folder entries: past a bound
    // they are set at once, so that memory stays bounded.
    if (pending_folders_.size() < MAX_PENDING_FOLDERS)
      pending_folders_.push_back(metadata);
    else
      set_folder_metadata(folder, metadata);
    close(folder);
    for (size_t i : current_) delivered_[i] = true;
  }

  struct FolderMetadata {
    std::string path;
    int mode;
    int64_t mtime;
  };
  static constexpr size_t MAX_PENDING_FOLDERS = 100000;

  void set_folder_metadata(int folder, const FolderMetadata& m) {
    if (m.mtime >= 0) {
      timespec times[2] = {{0, UTIME_OMIT}, {time_t(m.mtime), 0}};
      futimens(folder, times);
    }
    if (m.mode >= 0 && fchmod(folder, mode_t(m.mode)) != 0)
      report(with_reason("cannot set the mode of " + root_ + "/" + m.path));
  }

  // Deepest first, so that setting a folder's time comes after everything
  // below it is done.
  void finish_folders() {
    std::stable_sort(pending_folders_.begin(), pending_folders_.end(),
                     [](const FolderMetadata& a, const FolderMetadata& b) {
                       return std::count(a.path.begin(), a.path.end(), '/') >
                              std::count(b.path.begin(), b.path.end(), '/');
                     });
    for (const FolderMetadata& m : pending_folders_) {
      std::string error;
      int folder = open_folder_beneath(root_fd_, m.path + "/", root_, error);
      if (folder < 0) {
        report(error);
        continue;
      }
      set_folder_metadata(folder, m);
      close(folder);
    }
    pending_folders_.clear();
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
  int root_fd_;
  mode_t umask_;
  std::string root_, output_, name_, shown_, write_error_, header_problem_;
  FILE* stream_ = nullptr;  // standard output, or a device or pipe at -o
  std::vector<std::string> requested_;
  std::vector<bool> found_, delivered_;
  std::vector<size_t> current_;  // the requests the member being handled answers
  std::vector<FolderMetadata> pending_folders_;
  struct stat info_;
  common::AtomicFile file_;
  Progress progress_;
  bool failed_ = false;
};

// Adds up the unpacked bytes the extraction will deliver, for the progress
// display, without holding the headers.
class WantedBytes : public ArchiveVisitor {
 public:
  explicit WantedBytes(const std::vector<std::string>& names) : names_(names) {}
  void member(const ListedMember& m) override {
    bool wanted = names_.empty();
    for (const std::string& name : names_)
      wanted = wanted || rar::compare_member_names(name.c_str(), m.name.c_str()) == 0;
    if (wanted) total += m.header.unpacked_size;
  }
  uint64_t total = 0;

 private:
  const std::vector<std::string>& names_;
};

int run_extract(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p -o -C", "-f -q", options, error))
    return usage_error("extract", error);
  if (options.help) return fputs(EXTRACT_HELP, stdout), EXIT_OK;
  if (options.operands.empty()) return usage_error("extract", "extract takes ARCHIVE [MEMBER...]");
  // An empty folder would make every path absolute ("" + "/" + name); an
  // empty -o would quietly mean "no -o".
  for (const char* option : {"-C", "-o"}) {
    auto given = options.values.find(option);
    if (given != options.values.end() && given->second.empty())
      return usage_error("extract", std::string(option) + " needs a non-empty value");
  }
  if (options.values.count("-o") && options.operands.size() != 2)
    return usage_error("extract", "-o takes exactly one MEMBER");
  if (options.values.count("-o") && options.values.count("-C"))
    return usage_error("extract", "-o and -C do not go together");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  std::vector<std::string> names(options.operands.begin() + 1, options.operands.end());
  WantedBytes wanted(names);
  ArchiveSummary summary;
  if (!walk_archive(archive, wanted, summary, error)) return fail(error);
  auto dir = options.values.find("-C");
  std::string root = dir == options.values.end() ? "." : dir->second;
  if (dir != options.values.end() && !make_folder_tree(root, error)) return fail(error);
  int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return fail(with_reason("cannot open folder " + root));

  ExtractSink sink(options, root_fd, wanted.total);
  int walked = rar::rar_stream_members(archive.c_str(), password.c_str(), sink);
  int result = sink.finish(archive, walked, summary);
  // What was extracted reaches the disk before dispack says it is done.
  if (syncfs(root_fd) != 0) result = fail(with_reason("cannot flush " + root));
  close(root_fd);
  return result;
}

}  // namespace dispack
