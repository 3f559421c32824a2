#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/member_extraction.h"
#include "tools/dispack/cli.h"

namespace dispack {

static const char EXTRACT_HELP[] =
    "usage: dispack extract [-p PASSWORD] [-f] ARCHIVE MEMBER [-o FILE]\n"
    "\n"
    "Extracts MEMBER exactly as the player does, so you see what the player\n"
    "gets. Member names compare case-blind for a..z, with \\ / and _ alike.\n"
    "  -o FILE      write to FILE; '-' writes to standard output\n"
    "               (default: the base name of the member as stored, in the\n"
    "               current folder)\n"
    "  -f           overwrite FILE if it exists (never done without -f)\n"
    "  -p PASSWORD  the archive password (else DISPACK_PASSWORD from the\n"
    "               environment; -p is visible to other users of the machine)\n"
    "No partial file is ever left behind. On failure the reader's reasons go\n"
    "to standard error and the exit status is 1.\n";

// Where the member goes: -o, else the base name of the member as stored
// (the name asked for may differ in case and separators); empty with a
// reason when no safe name is left.
static std::string output_path(const Options& options, std::string& error) {
  auto chosen = options.values.find("-o");
  if (chosen != options.values.end()) return chosen->second;
  std::string stored = rar::header_name;
  std::string name = base_name(stored);
  if (name.empty() || name == "." || name == "..")
    error = "member name " + stored + " gives no file name; choose one with -o";
  return name;
}

// Writes the member where options say; false with a reason.
static bool deliver(const Options& options, const uint8_t* bytes, uint32_t count,
                    std::string& error) {
  std::string path = output_path(options, error);
  if (!error.empty()) return false;
  if (path == "-") {
    if (fwrite(bytes, 1, count, stdout) == count && fflush(stdout) == 0) return true;
    error = "cannot write to standard output";
    return false;
  }
  bool force = options.switches.count("-f") != 0;
  struct stat info;
  if (!force && lstat(path.c_str(), &info) == 0) {
    error = path + " exists (use -f to overwrite)";
    return false;
  }
  return write_file_atomically(path, std::vector<uint8_t>(bytes, bytes + count), force, error);
}

int run_extract(const std::vector<std::string>& args) {
  Options options;
  std::string error, password;
  if (!parse_options(args, "-p -o", "-f", options, error)) return usage_error("extract", error);
  if (options.help) return fputs(EXTRACT_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 2)
    return usage_error("extract", "extract takes ARCHIVE and MEMBER");
  if (!get_password(options, false, password)) return EXIT_FAILED;
  const std::string& archive = options.operands[0];
  const std::string& member = options.operands[1];
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  start_log_capture();
  int ok = rar::rar_get_member(&bytes, &count, member.c_str(), archive.c_str(), password.c_str());
  std::string reasons = extraction_reasons(stop_log_capture());
  if (!ok)
    return fail("cannot extract " + member + " from " + archive + ": " +
                (reasons.empty() ? "no such member" : reasons));
  bool written = deliver(options, bytes, count, error);
  free(bytes);
  return written ? EXIT_OK : fail(error);
}

}  // namespace dispack
