#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "rar/format/dos_time.h"
#include "rar/writer/archive_writer.h"
#include "tools/dispack/cli.h"

namespace dispack {

static const char PACK_HELP[] =
    "usage: dispack pack [-p PASSWORD] [--solid] [-m LEVEL] [-f] [-q] ARCHIVE PATH...\n"
    "\n"
    "Writes a new RAR 2.x archive ARCHIVE. A PATH that is a file becomes one\n"
    "member named by the file's base name; NAME=PATH packs it under the member\n"
    "name NAME. A PATH that is a folder is packed with everything below it\n"
    "(files and folders, in sorted order), each member named by its path as\n"
    "given (pack d.rar music -> music/tune.xm, music/sub/loop.ogg), and each\n"
    "folder as an entry of its own (its mode and time); NAME=FOLDER\n"
    "puts NAME in place of the folder's path. Names are stored with the\n"
    "format's separator '\\'; the player still finds a top-level track by its\n"
    "plain name. Every file's modification time and permission bits are stored.\n"
    "A symbolic link to a file is followed, one to a folder skipped (links to\n"
    "folders may loop), each with a warning; the archive being written is\n"
    "skipped. A '\\' in a file's name is refused: it is the format's separator.\n"
    "Member names are 1 to 259 bytes, relative, without drive letters, empty,\n"
    "'.' or '..' components or control bytes (exit 2 otherwise, nothing\n"
    "written), and no two may be equal in the player's eyes (case-blind a..z,\n"
    "\\ / _ alike).\n"
    "  -p PASSWORD  encrypt every member with the RAR 2.0 cipher (at most 254\n"
    "               bytes). Else DISPACK_PASSWORD from the environment, else,\n"
    "               when standard input is a terminal, a prompt without echo\n"
    "               (empty: no encryption)\n"
    "  --solid      solid archive: each compressed member continues the one\n"
    "               before it (better ratio; extracting one decodes those before)\n"
    "  -m LEVEL     store, fast, normal, best, or auto (the default: normal,\n"
    "               but a member that does not shrink is stored). Members of\n"
    "               any size stream through in bounded memory.\n"
    "  -f           replace ARCHIVE even when it is not a RAR archive (an\n"
    "               existing RAR archive is always replaced)\n"
    "  -q           no progress display\n";

// MS-DOS date and time, local time, as RAR headers carry them.
static uint32_t dos_time(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) return rar::dos_time_word(rar::DOS_TIME_EARLIEST);
  return rar::dos_time_word({uint32_t(local.tm_year + 1900), uint32_t(local.tm_mon + 1),
                             uint32_t(local.tm_mday), uint32_t(local.tm_hour),
                             uint32_t(local.tm_min), uint32_t(local.tm_sec)});
}

// A member name as stored: with the format's own path separator.
static std::string stored_name(const std::string& name) {
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

// One file or folder to pack: where it is, the member name it gets, what
// stat said (a folder becomes an entry of its own, for its mode and time).
struct PackEntry {
  std::string name, path;
  struct stat info;
};

// A folder operand as it was given, made plain: no "./" in front, no
// trailing or doubled "/". "." itself gives an empty prefix.
static std::string plain_folder_name(const std::string& path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (out.compare(0, 2, "./") == 0) out.erase(0, 2);
  return out == "." ? "" : out;
}

static void warn(const std::string& message) {
  fprintf(stderr, "dispack: warning: %s\n", escaped(message).c_str());
}

// What the walk of the operands collects, and the one file it must not
// pack: the archive being written (packed into itself, it would grow with
// every run).
struct Collection {
  std::vector<PackEntry> entries;
  dev_t archive_device = 0;
  ino_t archive_inode = 0;
  bool archive_exists = false;
  bool is_archive(const struct stat& info) const {
    return archive_exists && info.st_dev == archive_device && info.st_ino == archive_inode;
  }
};

// A symbolic link inside a folder is followed when it leads to a file (a
// track kept elsewhere), and skipped when it leads to a folder (that may
// loop back) or nowhere; both with a word.
static bool follow_link(PackEntry& entry) {
  if (stat(entry.path.c_str(), &entry.info) != 0) {
    warn("skipping " + entry.path + ": a symbolic link that leads nowhere");
    return false;
  }
  if (!S_ISREG(entry.info.st_mode)) {
    warn("skipping " + entry.path +
         (S_ISDIR(entry.info.st_mode) ? ": a symbolic link to a folder (links to folders are "
                                        "not followed: they may loop)"
                                      : ": a symbolic link to something other than a file"));
    return false;
  }
  warn("packing the file " + entry.path + " links to");
  return true;
}

static bool add_folder(const std::string& folder, const std::string& prefix, Collection& found,
                       std::string& error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = with_reason("cannot read folder " + folder);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    PackEntry entry;
    entry.path = folder + "/" + name;
    entry.name = prefix.empty() ? name : prefix + "/" + name;
    if (lstat(entry.path.c_str(), &entry.info) != 0) {
      error = with_reason("cannot pack " + entry.path);
      return false;
    }
    if (S_ISLNK(entry.info.st_mode) && !follow_link(entry)) continue;
    if (found.is_archive(entry.info)) {
      warn("skipping " + entry.path + ": it is the archive being written");
    } else if (S_ISDIR(entry.info.st_mode)) {
      found.entries.push_back(entry);
      if (!add_folder(entry.path, entry.name, found, error)) return false;
    } else if (S_ISREG(entry.info.st_mode)) {
      found.entries.push_back(entry);
    } else {
      warn("skipping " + entry.path + ": not a regular file or folder");
    }
  }
  return true;
}

// The files one operand stands for.
static bool add_operand(const std::string& operand, Collection& found, std::string& error) {
  size_t equals = operand.find('=');
  bool named = equals != std::string::npos && equals > 0;
  PackEntry entry;
  entry.path = named ? operand.substr(equals + 1) : operand;
  if (stat(entry.path.c_str(), &entry.info) != 0) {
    error = with_reason("cannot pack " + entry.path);
    return false;
  }
  if (S_ISDIR(entry.info.st_mode)) {
    entry.name = named ? operand.substr(0, equals) : plain_folder_name(entry.path);
    if (!entry.name.empty()) found.entries.push_back(entry);
    return add_folder(entry.path, entry.name, found, error);
  }
  if (!S_ISREG(entry.info.st_mode)) {
    error = "cannot pack " + entry.path + ": not a regular file or folder";
    return false;
  }
  if (found.is_archive(entry.info)) {
    warn("skipping " + entry.path + ": it is the archive being written");
    return true;
  }
  entry.name = named ? operand.substr(0, equals) : base_name(entry.path);
  found.entries.push_back(entry);
  return true;
}

static bool method_by_name(const std::string& name, rar::writer::Method& method) {
  static const struct {
    const char* name;
    rar::writer::Method method;
  } methods[] = {{"store", rar::writer::Method::STORE},
                 {"fast", rar::writer::Method::FAST},
                 {"normal", rar::writer::Method::NORMAL},
                 {"best", rar::writer::Method::BEST},
                 {"auto", rar::writer::Method::AUTOMATIC}};
  for (const auto& m : methods) {
    if (name == m.name) {
      method = m.method;
      return true;
    }
  }
  return false;
}

static bool is_rar_archive(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t start[rar::MARKER_SIZE] = {0};
  size_t got = fread(start, 1, sizeof start, f);
  fclose(f);
  return got == sizeof start && (std::equal(start, start + got, rar::RAR_MARKER) ||
                                 std::equal(start, start + got, rar::ALT_MARKER));
}

// An existing file that is not a RAR archive is somebody's data, not an
// earlier build of this archive. Empty when `path` may be written; else why
// not, in the words of the real cause.
static std::string why_not_replaceable(const std::string& path, bool force) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "" : with_reason("cannot write " + path);
  if (S_ISDIR(info.st_mode)) return path + ": is a directory";
  // An archive is rewritten in place as it is made, which a device or a pipe
  // cannot take; and a file put in its place would take it from everyone.
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
    return path + " is not a regular file; an archive is written only to one";
  if (force) return "";
  if (!S_ISREG(info.st_mode) || !is_rar_archive(path))
    return path + " exists and is not a RAR archive (use -f to replace it)";
  return "";
}

// A member's fields as the file or folder gives them.
static rar::writer::MemberEntry member_entry(const PackEntry& entry) {
  rar::writer::MemberEntry member;
  member.name = stored_name(entry.name);
  member.folder = S_ISDIR(entry.info.st_mode);
  member.size = member.folder ? 0 : uint64_t(entry.info.st_size);
  member.file_time = dos_time(entry.info.st_mtime);
  member.attributes = uint32_t(entry.info.st_mode);
  return member;
}

// The archive being written, for the writer.
class ArchiveFile : public rar::writer::ArchiveOutput {
 public:
  explicit ArchiveFile(common::AtomicFile& file) : file_(file) {}
  uint64_t size() const override { return file_.size(); }
  bool append(const uint8_t* bytes, size_t count) override { return file_.write(bytes, count); }
  bool write_at(uint64_t offset, const uint8_t* bytes, size_t count) override {
    return file_.write_at(offset, bytes, count);
  }
  bool truncate(uint64_t size) override { return file_.truncate(size); }
  const std::string& path() const { return file_.path(); }

 private:
  common::AtomicFile& file_;
};

// The files being packed, one at a time, read a chunk at a time into one
// buffer made once for them all: zeroing 256 KiB afresh for each of many
// small files would cost more than packing them.
class InputFile : public rar::writer::MemberInput {
 public:
  ~InputFile() override { close(); }
  bool open(const std::string& path) {
    close();
    if (chunk_.empty()) chunk_.resize(rar::writer::MEMBER_CHUNK);
    file_ = fopen(path.c_str(), "rb");
    return file_ != nullptr;
  }
  void close() {
    if (file_) fclose(file_);
    file_ = nullptr;
  }
  size_t read(const uint8_t*& chunk) override {
    chunk = chunk_.data();
    return fread(chunk_.data(), 1, chunk_.size(), file_);
  }
  bool rewind() override { return fseek(file_, 0, SEEK_SET) == 0; }
  bool failed() const override { return ferror(file_) != 0; }

 private:
  FILE* file_ = nullptr;
  std::vector<uint8_t> chunk_;
};

// Writes one member, a file read in bounded chunks or a folder's entry.
// Failures are worded while errno still tells their cause.
static bool pack_entry(ArchiveFile& archive, InputFile& input, const PackEntry& entry,
                       const rar::writer::PackSettings& settings, Progress& progress,
                       std::string& error) {
  using rar::writer::WriteFailure;
  rar::writer::MemberEntry member = member_entry(entry);
  if (!member.folder && !input.open(entry.path)) {
    error = with_reason("cannot open " + entry.path);
    return false;
  }
  auto count = [&](size_t bytes) { progress.add(bytes); };
  WriteFailure failure = rar::writer::write_member(archive, member, &input, settings, count);
  switch (failure) {
    case WriteFailure::NONE:
      break;
    case WriteFailure::OUTPUT_FAILED:
      error = with_reason("cannot write " + archive.path());
      break;
    case WriteFailure::INPUT_FAILED:
      error = with_reason("cannot read " + entry.path);
      break;
    case WriteFailure::ARCHIVE_TOO_LARGE:
      error = rar::writer::ARCHIVE_TOO_LARGE_TEXT;
      break;
    case WriteFailure::SIZE_CHANGED:
      error = "cannot pack " + entry.path + ": it changed size while being packed";
      break;
  }
  input.close();
  return failure == WriteFailure::NONE;
}

// Checks every name before anything is written. Returns the exit status
// for a refusal, or EXIT_OK.
static int check_names(const std::vector<PackEntry>& entries) {
  std::vector<std::string> names;
  for (const PackEntry& entry : entries) {
    std::string why = unsafe_name_reason(entry.name);
    // The format's separator is '\\': a Linux file name holding one would come
    // back as a folder and a file.
    if (why.empty() && entry.name.find('\\') != std::string::npos)
      why = "the name holds a '\\', which the archive reads as a folder separator";
    if (!why.empty()) return usage_error("pack", "refusing member name " + entry.name + ": " + why);
    if (uint64_t(entry.info.st_size) > UINT32_MAX)
      return fail("cannot pack " + entry.path + ": over 4 GiB, more than a member holds");
    names.push_back(stored_name(entry.name));
  }
  std::string error;
  if (!rar::writer::check_member_names(names, error)) return fail(error);
  return EXIT_OK;
}

static int write_archive(const std::string& path, const std::vector<PackEntry>& entries,
                         const rar::writer::PackSettings& settings, bool quiet) {
  uint64_t total = 0;
  for (const PackEntry& entry : entries)
    if (!S_ISDIR(entry.info.st_mode)) total += uint64_t(entry.info.st_size);
  Progress progress("packing", total, quiet);
  common::AtomicFile out;
  std::string error;
  if (!out.open(path, error)) return fail(error);
  // A rebuilt archive keeps the mode its owner gave the old one.
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    out.set_metadata(int(old.st_mode & 07777), -1);
  ArchiveFile archive(out);
  if (!rar::writer::start_archive(archive, settings))
    return fail(with_reason("cannot write " + out.path()));
  InputFile input;
  for (const PackEntry& entry : entries)
    if (!pack_entry(archive, input, entry, settings, progress, error)) return fail(error);
  progress.finish();
  if (!commit_file(out, true, error)) return fail(error);
  return EXIT_OK;
}

int run_pack(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  rar::writer::PackSettings settings;
  if (!parse_options(args, "-p -m", "--solid -f -q", options, error))
    return usage_error("pack", error);
  if (options.help) return fputs(PACK_HELP, stdout), EXIT_OK;
  if (options.operands.size() < 2)
    return usage_error("pack", "pack takes ARCHIVE and at least one PATH");
  settings.method = rar::writer::Method::AUTOMATIC;
  auto method = options.values.find("-m");
  if (method != options.values.end() && !method_by_name(method->second, settings.method))
    return usage_error("pack",
                       "unknown level " + method->second + " (store, fast, normal, best or auto)");
  settings.solid = options.switches.count("--solid") != 0;
  const std::string& archive = options.operands[0];
  std::string refusal = why_not_replaceable(archive, options.switches.count("-f") != 0);
  if (!refusal.empty()) return fail(refusal);

  Collection found;
  struct stat info;
  if (stat(archive.c_str(), &info) == 0) {
    found.archive_exists = true;
    found.archive_device = info.st_dev;
    found.archive_inode = info.st_ino;
  }
  for (size_t i = 1; i < options.operands.size(); i++)
    if (!add_operand(options.operands[i], found, error)) return fail(error);
  if (int refused = check_names(found.entries)) return refused;
  if (!get_password(options, true, settings.password)) return EXIT_FAILED;
  if (!rar::writer::check_password(settings.password, error)) return fail(error);
  return write_archive(archive, found.entries, settings, options.switches.count("-q") != 0);
}

}  // namespace dispack
