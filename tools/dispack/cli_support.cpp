#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/atomic_file.h"
#include "tools/dispack/cli.h"
#include "musicdisk/rar/debug_log.h"

namespace dispack {

static bool listed(const char* list, const std::string& option) {
  std::istringstream words(list);
  std::string word;
  while (words >> word)
    if (word == option) return true;
  return false;
}

bool parse_options(const std::vector<std::string>& args, const char* valued, const char* switches,
                   Options& out, std::string& error) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (listed(switches, arg)) {
      out.switches[arg] = true;
    } else if (listed(valued, arg)) {
      if (i + 1 == args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      out.values[arg] = args[++i];
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

static bool read_hidden_line(const char* prompt, std::string& line) {
  fputs(prompt, stderr);
  fflush(stderr);
  termios saved;
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  line.clear();
  int c;
  while ((c = getchar()) != EOF && c != '\n') line.push_back(char(c));
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  fputc('\n', stderr);
  return c != EOF || !line.empty();
}

bool get_password(const Options& options, bool may_prompt, std::string& password) {
  auto given = options.values.find("-p");
  if (given != options.values.end()) {
    password = given->second;
    return true;
  }
  if (const char* from_env = getenv("DISPACK_PASSWORD")) {
    password = from_env;
    return true;
  }
  password.clear();
  if (!may_prompt || !isatty(STDIN_FILENO)) return true;
  std::string again;
  if (!read_hidden_line("Password (empty for none): ", password)) return false;
  if (password.empty()) return true;
  if (!read_hidden_line("Repeat password: ", again) || again != password) {
    fail("the passwords do not match");
    password.clear();
    return false;
  }
  return true;
}

int fail(const std::string& message) {
  fprintf(stderr, "dispack: %s\n", message.c_str());
  return EXIT_FAILED;
}

int usage_error(const std::string& command, const std::string& message) {
  std::string hint = command.empty() ? "dispack --help" : "dispack " + command + " --help";
  fprintf(stderr, "dispack: %s (see '%s')\n", message.c_str(), hint.c_str());
  return EXIT_USAGE;
}

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                           std::string& error) {
  common::WriteOutcome outcome = common::write_file_atomically(path, bytes, replace, error);
  if (outcome == common::WriteOutcome::TARGET_EXISTS)
    error = path + " exists (use -f to overwrite)";
  return outcome == common::WriteOutcome::WRITTEN;
}

static std::vector<std::string> captured;

static void capture_entry(const char* message, const char*, unsigned) {
  captured.push_back(message);
}

void start_log_capture() {
  captured.clear();
  rar::debug_log_set_sink(capture_entry);
}

std::vector<std::string> stop_log_capture() {
  rar::debug_log_set_sink(nullptr);
  std::vector<std::string> entries;
  entries.swap(captured);
  return entries;
}

std::string extraction_reasons(const std::vector<std::string>& entries) {
  std::string reasons;
  for (size_t i = 1; i + 1 < entries.size(); i++)
    reasons += (reasons.empty() ? "" : "; ") + entries[i];
  return reasons;
}

}  // namespace dispack
