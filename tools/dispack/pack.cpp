#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "tools/dispack/archive_writer.h"
#include "tools/dispack/cli.h"

namespace dispack {

static const char PACK_HELP[] =
    "usage: dispack pack [-p PASSWORD] [--solid] [-m LEVEL] ARCHIVE FILE...\n"
    "\n"
    "Writes a new RAR 2.x archive ARCHIVE (replacing any file of that name)\n"
    "with one member per FILE, named by the file's base name; NAME=PATH packs\n"
    "PATH under the member name NAME. Member names are 1 to 259 bytes, and no\n"
    "two may be equal in the player's eyes (case-blind a..z, \\ / _ alike).\n"
    "  -p PASSWORD  encrypt every member with the RAR 2.0 cipher (at most 254\n"
    "               bytes). Else DISPACK_PASSWORD from the environment, else,\n"
    "               when standard input is a terminal, a prompt without echo\n"
    "               (empty: no encryption)\n"
    "  --solid      solid archive: each compressed member continues the one\n"
    "               before it (better ratio; extracting one decodes those before)\n"
    "  -m LEVEL     store, fast, normal, best, or auto (the default: normal,\n"
    "               but a member that does not shrink is stored)\n";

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

static bool load_member(const std::string& operand, rarwriter::MemberSource& member,
                        std::string& error) {
  size_t equals = operand.find('=');
  bool named = equals != std::string::npos && equals > 0;
  std::string path = named ? operand.substr(equals + 1) : operand;
  member.name = named ? operand.substr(0, equals) : base_name(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot pack " + path + ": not a readable regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  member.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = "cannot read " + path;
    return false;
  }
  member.file_time = dos_time(info.st_mtime);
  member.attributes = uint32_t(info.st_mode);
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

int run_pack(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  rarwriter::PackSettings settings;
  if (!parse_options(args, "-p -m", "--solid", options, error)) return usage_error("pack", error);
  if (options.help) return fputs(PACK_HELP, stdout), EXIT_OK;
  if (options.operands.size() < 2)
    return usage_error("pack", "pack takes ARCHIVE and at least one FILE");
  settings.method = rarwriter::Method::AUTOMATIC;
  auto method = options.values.find("-m");
  if (method != options.values.end() && !method_by_name(method->second, settings.method))
    return usage_error("pack",
                       "unknown level " + method->second + " (store, fast, normal, best or auto)");
  settings.solid = options.switches.count("--solid") != 0;
  if (!get_password(options, true, settings.password)) return EXIT_FAILED;

  std::vector<rarwriter::MemberSource> members(options.operands.size() - 1);
  for (size_t i = 0; i < members.size(); i++)
    if (!load_member(options.operands[i + 1], members[i], error)) return fail(error);
  std::vector<uint8_t> archive;
  if (!rarwriter::build_archive(members, settings, archive, error)) return fail(error);
  if (!write_file_atomically(options.operands[0], archive, true, error)) return fail(error);
  return EXIT_OK;
}

}  // namespace dispack
