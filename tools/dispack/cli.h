// cli.h - dispack's commands and the helpers they share.
#ifndef TOOLS_DISPACK_CLI_H
#define TOOLS_DISPACK_CLI_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "musicdisk/rar/archive_headers.h"

namespace dispack {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Options {
  std::map<std::string, std::string> values;  // "-p" -> "secret"
  std::map<std::string, bool> switches;       // "-f", "--solid"
  std::vector<std::string> operands;
  bool help = false;
};

// Options may stand anywhere among the operands; "--" ends them.
// `valued` and `switches` list the accepted options, space-separated.
bool parse_options(const std::vector<std::string>& args, const char* valued, const char* switches,
                   Options& out, std::string& error);

// -p, else DISPACK_PASSWORD, else (when `may_prompt` and standard input is a
// terminal) asked without echo. False when the prompt was answered wrongly.
bool get_password(const Options& options, bool may_prompt, std::string& password);

// Prints "dispack: <message>" to standard error and returns EXIT_FAILED.
int fail(const std::string& message);
// Prints "dispack: <message>" and the help hint; returns EXIT_USAGE.
int usage_error(const std::string& command, const std::string& message);

// Text after the last "/" or "\".
std::string base_name(const std::string& path);

// Writes through a temporary file beside `path` (common/atomic_file.h), so
// that no partial file is ever left; without `replace` an existing file is
// never touched.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                           std::string& error);

// The reader's log entries, collected while a capture is on.
void start_log_capture();
std::vector<std::string> stop_log_capture();
// The entries of one rar_get_member call without its start and end lines.
std::string extraction_reasons(const std::vector<std::string>& entries);

// One archive's headers, read with the player's header code.
struct ListedMember {
  std::string name;
  rar::FileHeader header;
  std::vector<std::string> problems;
};
struct Listing {
  bool solid = false;
  std::vector<ListedMember> members;
  std::vector<std::string> problems;  // for the archive as a whole
};
// False (with the reason) when the file cannot be opened or is not a RAR 2.x archive.
bool read_listing(const std::string& path, Listing& listing, std::string& error);

int run_list(const std::vector<std::string>& args);
int run_extract(const std::vector<std::string>& args);
int run_test(const std::vector<std::string>& args);
int run_pack(const std::vector<std::string>& args);

}  // namespace dispack

#endif
