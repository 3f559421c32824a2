#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "rar/format/crc32.h"
#include "rar/format/dos_time.h"
#include "rar/format/rar20_cipher.h"
#include "rar/writer/archive_writer.h"
#include "tools/dispack/cli.h"
#include "rar/encoder/rar20_compressor.h"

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

static bool method_by_name(const std::string& name, rarwriter::Method& method) {
  static const struct {
    const char* name;
    rarwriter::Method method;
  } methods[] = {{"store", rarwriter::Method::STORE},
                 {"fast", rarwriter::Method::FAST},
                 {"normal", rarwriter::Method::NORMAL},
                 {"best", rarwriter::Method::BEST},
                 {"auto", rarwriter::Method::AUTOMATIC}};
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
  if (force) return "";
  if (!S_ISREG(info.st_mode) || !is_rar_archive(path))
    return path + " exists and is not a RAR archive (use -f to replace it)";
  return "";
}

static rar::FileHeader header_fields(const PackEntry& entry) {
  rar::FileHeader fields{};
  bool folder = S_ISDIR(entry.info.st_mode);
  fields.block_type = rar::FILE_HEAD;
  fields.flags = rar::LONG_BLOCK | (folder ? rar::FILE_DIRECTORY : 0);
  fields.unpacked_size = folder ? 0 : uint32_t(entry.info.st_size);
  fields.host_os = rar::HOST_OS_UNIX;
  fields.file_time = dos_time(entry.info.st_mtime);
  fields.attributes = uint32_t(entry.info.st_mode);
  fields.unpack_version = rar::UNPACK_VERSION_20;
  fields.method = rar::METHOD_STORE;
  return fields;
}

// Writes the packed bytes in `bytes` to the archive, encrypted when a
// password is set, and takes them out of `bytes`. Encryption goes a cipher
// block at a time, so until `last` a partial block stays in `bytes` for the
// next call; `last` pads it with zeros.
static bool write_packed(common::AtomicFile& out, std::vector<uint8_t>& bytes, bool encrypted,
                         bool last) {
  size_t count = bytes.size();
  if (encrypted) {
    size_t blocks = last ? (count + rar::RAR20_BLOCK_SIZE - 1) / rar::RAR20_BLOCK_SIZE
                         : count / rar::RAR20_BLOCK_SIZE;
    count = blocks * rar::RAR20_BLOCK_SIZE;
    bytes.resize(std::max(bytes.size(), count), 0);
    for (size_t i = 0; i < count; i += rar::RAR20_BLOCK_SIZE) rar::rar20_encrypt_block(&bytes[i]);
  }
  bool written = out.write(bytes.data(), count);
  bytes.erase(bytes.begin(), bytes.begin() + long(count));
  return written;
}

static rar20::PackLevel pack_level(rarwriter::Method method) {
  return method == rarwriter::Method::FAST   ? rar20::PackLevel::FAST
         : method == rarwriter::Method::BEST ? rar20::PackLevel::BEST
                                             : rar20::PackLevel::NORMAL;
}

// A folder's entry: a header of its own, for the folder's mode and time
// (and so that an empty folder comes back too), with no data.
static bool write_folder_entry(common::AtomicFile& out, const PackEntry& entry,
                               std::string& error) {
  std::vector<uint8_t> bytes;
  rar::FileHeader fields = header_fields(entry);
  fields.data_crc = 0;  // the CRC-32 of no bytes
  rarwriter::put_file_header(bytes, fields, stored_name(entry.name));
  if (out.write(bytes.data(), bytes.size())) return true;
  error = with_reason("cannot write " + out.path());
  return false;
}

// Writes one member, read in bounded chunks and stored or streamed through
// the compressor as `compress` says: the header first with the sizes and
// CRC still unknown, completed once the data is written. Automatic packing
// gives up compressing as soon as the packed bytes outgrow the bytes read:
// the member is then cut off and stored (read again), and the compressor
// forgets it. `progress` is null on that second reading.
static bool stream_member(common::AtomicFile& out, const PackEntry& entry,
                          const rarwriter::PackSettings& settings, bool compress,
                          Progress* progress, std::string& error) {
  if (S_ISDIR(entry.info.st_mode)) return write_folder_entry(out, entry, error);
  FILE* in = fopen(entry.path.c_str(), "rb");
  if (!in) {
    error = with_reason("cannot open " + entry.path);
    return false;
  }
  rar::FileHeader fields = header_fields(entry);
  bool encrypted = !settings.password.empty();
  if (encrypted) fields.flags |= rar::FILE_ENCRYPTED;
  if (compress) {
    fields.method = rar20::pack_method(pack_level(settings.method));
    fields.unpack_version = rar20::PACK_VERSION;
    if (rar20::compressor_begin_member(pack_level(settings.method), uint64_t(entry.info.st_size)))
      fields.flags |= rar::FILE_SOLID;
  }
  rar::crc32_build_table();
  if (encrypted) rar::rar20_set_key(settings.password.c_str());
  std::vector<uint8_t> bytes;
  uint64_t header_at = out.size();
  rarwriter::put_file_header(bytes, fields, stored_name(entry.name));
  out.write(bytes.data(), bytes.size());
  uint64_t data_at = out.size();

  constexpr size_t CHUNK = 0x40000;
  std::vector<uint8_t> chunk(CHUNK), packed;
  uint64_t size = uint64_t(entry.info.st_size), done = 0, packed_size = 0;
  uint32_t crc = 0xFFFFFFFF;
  size_t got = 0;
  bool written = true, gave_up = false;
  bool automatic = compress && settings.method == rarwriter::Method::AUTOMATIC;
  while (written && !gave_up && (got = fread(chunk.data(), 1, CHUNK, in)) > 0 &&
         done + got <= size) {
    crc = rar::crc32_update(crc, chunk.data(), uint32_t(got));
    done += got;
    size_t before = packed.size();
    if (compress)
      rar20::compressor_feed(chunk.data(), uint32_t(got), packed);
    else
      packed.insert(packed.end(), chunk.begin(), chunk.begin() + long(got));
    packed_size += packed.size() - before;
    written = write_packed(out, packed, encrypted, false);
    if (progress) progress->add(got);
    gave_up = automatic && packed_size >= size;
    if (out.size() > rarwriter::MAX_ARCHIVE_SIZE && !gave_up) break;
  }
  bool read_failed = ferror(in) != 0;
  fclose(in);
  if (compress && !gave_up && written && !read_failed) {
    size_t before = packed.size();
    rar20::compressor_finish_member(packed);
    packed_size += packed.size() - before;
    gave_up = automatic && packed_size >= size;
  }
  if (!gave_up) written = write_packed(out, packed, encrypted, true) && written;
  if (!written) {
    error = with_reason("cannot write " + out.path());
    return false;
  }
  if (read_failed) {
    error = with_reason("cannot read " + entry.path);
    return false;
  }
  if (!gave_up && out.size() > rarwriter::MAX_ARCHIVE_SIZE) {
    error = "archive would exceed 2 GiB, more than the reader can address";
    return false;
  }
  if (gave_up) {
    rar20::compressor_forget_last_member();
    if (!out.truncate(header_at)) {
      error = with_reason("cannot write " + out.path());
      return false;
    }
    return stream_member(out, entry, settings, false, nullptr, error);
  }
  if (done != size || got != 0) {
    error = "cannot pack " + entry.path + ": it changed size while being packed";
    return false;
  }
  fields.packed_size = uint32_t(out.size() - data_at);
  fields.data_crc = ~crc;
  bytes.clear();
  rarwriter::put_file_header(bytes, fields, stored_name(entry.name));
  out.write_at(header_at, bytes.data(), bytes.size());
  return true;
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
  if (!rarwriter::check_member_names(names, error)) return fail(error);
  return EXIT_OK;
}

static int write_archive(const std::string& path, const std::vector<PackEntry>& entries,
                         const rarwriter::PackSettings& settings, bool quiet) {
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
  std::vector<uint8_t> start;
  rarwriter::start_archive(start, settings);
  out.write(start.data(), start.size());
  for (const PackEntry& entry : entries) {
    bool compress = settings.method != rarwriter::Method::STORE && !S_ISDIR(entry.info.st_mode);
    if (!stream_member(out, entry, settings, compress, &progress, error)) return fail(error);
  }
  progress.finish();
  if (!commit_file(out, true, error)) return fail(error);
  return EXIT_OK;
}

int run_pack(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  rarwriter::PackSettings settings;
  if (!parse_options(args, "-p -m", "--solid -f -q", options, error))
    return usage_error("pack", error);
  if (options.help) return fputs(PACK_HELP, stdout), EXIT_OK;
  if (options.operands.size() < 2)
    return usage_error("pack", "pack takes ARCHIVE and at least one PATH");
  settings.method = rarwriter::Method::AUTOMATIC;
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
  if (!rarwriter::check_password(settings.password, error)) return fail(error);
  return write_archive(archive, found.entries, settings, options.switches.count("-q") != 0);
}

}  // namespace dispack
