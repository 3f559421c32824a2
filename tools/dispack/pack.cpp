#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/rar20_cipher.h"
#include "tools/dispack/archive_writer.h"
#include "tools/dispack/cli.h"

namespace dispack {

static const char PACK_HELP[] =
    "usage: dispack pack [-p PASSWORD] [--solid] [-m LEVEL] [-f] [-q] ARCHIVE PATH...\n"
    "\n"
    "Writes a new RAR 2.x archive ARCHIVE. A PATH that is a file becomes one\n"
    "member named by the file's base name; NAME=PATH packs it under the member\n"
    "name NAME. A PATH that is a folder is packed with everything below it\n"
    "(regular files only, in sorted order), each member named by its path as\n"
    "given (pack d.rar music -> music/tune.xm, music/sub/loop.ogg); NAME=FOLDER\n"
    "puts NAME in place of the folder's path. Names are stored with the\n"
    "format's separator '\\'; the player still finds a top-level track by its\n"
    "plain name. Every file's modification time and permission bits are stored.\n"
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
    "               but a member that does not shrink is stored). Stored members\n"
    "               are streamed; a compressed member is held in memory whole.\n"
    "  -f           replace ARCHIVE even when it is not a RAR archive (an\n"
    "               existing RAR archive is always replaced)\n"
    "  -q           no progress display\n";

// MS-DOS date and time, local time, as RAR headers carry them.
static uint32_t dos_time(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) return (1 << 5) | 1;  // 1980-01-01, the earliest it holds
  uint32_t date =
      uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  uint32_t time =
      uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
  return date << 16 | time;
}

// A member name as stored: with the format's own path separator.
static std::string stored_name(const std::string& name) {
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

// One file to pack: where it is, the member name it gets, what stat said.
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

static bool add_folder(const std::string& folder, const std::string& prefix,
                       std::vector<PackEntry>& entries, std::string& error) {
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
    if (S_ISDIR(entry.info.st_mode)) {
      if (!add_folder(entry.path, entry.name, entries, error)) return false;
    } else if (S_ISREG(entry.info.st_mode)) {
      entries.push_back(entry);
    }
  }
  return true;
}

// The files one operand stands for.
static bool add_operand(const std::string& operand, std::vector<PackEntry>& entries,
                        std::string& error) {
  size_t equals = operand.find('=');
  bool named = equals != std::string::npos && equals > 0;
  PackEntry entry;
  entry.path = named ? operand.substr(equals + 1) : operand;
  if (stat(entry.path.c_str(), &entry.info) != 0) {
    error = with_reason("cannot pack " + entry.path);
    return false;
  }
  if (S_ISDIR(entry.info.st_mode))
    return add_folder(entry.path, named ? operand.substr(0, equals) : plain_folder_name(entry.path),
                      entries, error);
  if (!S_ISREG(entry.info.st_mode)) {
    error = "cannot pack " + entry.path + ": not a regular file or folder";
    return false;
  }
  entry.name = named ? operand.substr(0, equals) : base_name(entry.path);
  entries.push_back(entry);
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

// An existing file that is not a RAR archive is somebody's data, not an
// earlier build of this archive.
static bool is_replaceable(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t start[rar::MARKER_SIZE] = {0};
  size_t got = fread(start, 1, sizeof start, f);
  fclose(f);
  return got == sizeof start && (std::equal(start, start + got, rar::RAR_MARKER) ||
                                 std::equal(start, start + got, rar::ALT_MARKER));
}

static rar::FileHeader header_fields(const PackEntry& entry) {
  rar::FileHeader fields{};
  fields.block_type = rar::FILE_HEAD;
  fields.flags = rar::LONG_BLOCK;
  fields.unpacked_size = uint32_t(entry.info.st_size);
  fields.host_os = rarwriter::HOST_OS_UNIX;
  fields.file_time = dos_time(entry.info.st_mtime);
  fields.attributes = uint32_t(entry.info.st_mode);
  fields.unpack_version = rar::UNPACK_VERSION_20;
  fields.method = rar::METHOD_STORE;
  return fields;
}

// Writes one member that packing leaves as it is, in bounded chunks: the
// header first with a CRC of 0, completed once the data has been read.
static bool stream_stored_member(common::AtomicFile& out, const PackEntry& entry,
                                 const std::string& password, Progress& progress,
                                 std::string& error) {
  FILE* in = fopen(entry.path.c_str(), "rb");
  if (!in) {
    error = with_reason("cannot open " + entry.path);
    return false;
  }
  rar::FileHeader fields = header_fields(entry);
  uint64_t size = uint64_t(entry.info.st_size);
  fields.packed_size = uint32_t(size);
  if (!password.empty()) {
    fields.flags |= rar::FILE_ENCRYPTED;
    fields.packed_size = uint32_t((size + rar::RAR20_BLOCK_SIZE - 1) / rar::RAR20_BLOCK_SIZE *
                                  rar::RAR20_BLOCK_SIZE);
    rar::crc32_build_table();
    rar::rar20_set_key(password.c_str());
  }
  std::vector<uint8_t> bytes;
  uint64_t header_at = out.size();
  rarwriter::put_file_header(bytes, fields, stored_name(entry.name));
  out.write(bytes.data(), bytes.size());

  constexpr size_t CHUNK = 0x10000;
  static_assert(CHUNK % rar::RAR20_BLOCK_SIZE == 0, "chunks hold whole cipher blocks");
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t crc = 0xFFFFFFFF;
  uint64_t done = 0;
  size_t got;
  bool written = true;
  rar::crc32_build_table();
  while (written && (got = fread(chunk.data(), 1, CHUNK, in)) > 0 && done + got <= size) {
    crc = rar::crc32_update(crc, chunk.data(), uint32_t(got));
    done += got;
    size_t whole = got;
    if (!password.empty()) {
      whole = (got + rar::RAR20_BLOCK_SIZE - 1) / rar::RAR20_BLOCK_SIZE * rar::RAR20_BLOCK_SIZE;
      std::fill(chunk.begin() + long(got), chunk.begin() + long(whole), 0);
      for (size_t i = 0; i < whole; i += rar::RAR20_BLOCK_SIZE) rar::rar20_encrypt_block(&chunk[i]);
    }
    written = out.write(chunk.data(), whole);
    progress.add(got);
  }
  bool read_failed = ferror(in) != 0;
  fclose(in);
  if (!written) {
    error = with_reason("cannot write " + out.path());
    return false;
  }
  if (read_failed) {
    error = with_reason("cannot read " + entry.path);
    return false;
  }
  if (done != size || got != 0) {
    error = "cannot pack " + entry.path + ": it changed size while being packed";
    return false;
  }
  fields.data_crc = ~crc;
  bytes.clear();
  rarwriter::put_file_header(bytes, fields, stored_name(entry.name));
  out.write_at(header_at, bytes.data(), bytes.size());
  return true;
}

// Reads the member whole and packs it as settings say.
static bool append_compressed_member(common::AtomicFile& out, const PackEntry& entry,
                                     const rarwriter::PackSettings& settings, Progress& progress,
                                     std::string& error) {
  rarwriter::MemberSource member;
  member.name = stored_name(entry.name);
  FILE* in = fopen(entry.path.c_str(), "rb");
  if (!in) {
    error = with_reason("cannot open " + entry.path);
    return false;
  }
  // Read at the size stat gave (one byte more, to see a file that grew),
  // so that the buffer is never grown by doubling.
  member.bytes.resize(size_t(entry.info.st_size) + 1);
  size_t got = fread(member.bytes.data(), 1, member.bytes.size(), in);
  bool read_failed = ferror(in) != 0;
  fclose(in);
  if (read_failed) {
    error = with_reason("cannot read " + entry.path);
    return false;
  }
  if (got != size_t(entry.info.st_size)) {
    error = "cannot pack " + entry.path + ": it changed size while being packed";
    return false;
  }
  member.bytes.pop_back();
  member.file_time = dos_time(entry.info.st_mtime);
  member.attributes = uint32_t(entry.info.st_mode);
  std::vector<uint8_t> header;
  rarwriter::PackedPayload payload;
  rarwriter::pack_member(member, settings, header, payload);
  out.write(header.data(), header.size());
  out.write(payload.bytes.data(), payload.bytes.size());
  progress.add(member.bytes.size());
  return true;
}

// Checks every name before anything is written. Returns the exit status
// for a refusal, or EXIT_OK.
static int check_names(const std::vector<PackEntry>& entries) {
  std::vector<std::string> names;
  for (const PackEntry& entry : entries) {
    std::string why = unsafe_name_reason(entry.name);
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
  for (const PackEntry& entry : entries) total += uint64_t(entry.info.st_size);
  Progress progress("packing", total, quiet);
  common::AtomicFile out;
  std::string error;
  if (!out.open(path, error)) return fail(error);
  std::vector<uint8_t> start;
  rarwriter::start_archive(start, settings);
  out.write(start.data(), start.size());
  for (const PackEntry& entry : entries) {
    bool ok = settings.method == rarwriter::Method::STORE
                  ? stream_stored_member(out, entry, settings.password, progress, error)
                  : append_compressed_member(out, entry, settings, progress, error);
    if (!ok) return fail(error);
    if (out.size() > rarwriter::MAX_ARCHIVE_SIZE)
      return fail("archive would exceed 2 GiB, more than the reader can address");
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
  if (!options.switches.count("-f") && !is_replaceable(archive))
    return fail(archive + " exists and is not a RAR archive (use -f to replace it)");

  std::vector<PackEntry> entries;
  for (size_t i = 1; i < options.operands.size(); i++)
    if (!add_operand(options.operands[i], entries, error)) return fail(error);
  if (int refused = check_names(entries)) return refused;
  if (!get_password(options, true, settings.password)) return EXIT_FAILED;
  if (!rarwriter::check_password(settings.password, error)) return fail(error);
  return write_archive(archive, entries, settings, options.switches.count("-q") != 0);
}

}  // namespace dispack
