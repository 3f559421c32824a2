/*
 * Gives the dispack commands what they share around their real work: option parsing, password
 * entry, error messages, checks on stored names, output files, a progress line and the frame of a
 * whole run. run_program installs the signal handler and applies the processor cap before it calls
 * the command, then flushes standard output and folds a write error into the exit status. Messages
 * and progress labels go through escaped, so control bytes in a file name reach the terminal as
 * visible codes. Progress and the signal handler share one flag, progress_shown, which says
 * whether a line has to be wiped.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sstream>

#include "rar/format/cpu_paths.h"
#include "rar/reader/member_extraction.h"
#include "tools/dispack/cli.h"

namespace dispack {

// Compares whole words of a space-separated list, so "-f" is not found in a list that only holds
// "-force".
static bool listed(const char* list, const std::string& option) {
  std::istringstream words(list);
  std::string word;
  while (words >> word)
    if (word == option) return true;
  return false;
}

// Appends to `out` without clearing it; after a false return it still holds what came before the
// faulty argument. Switches are looked up before valued options, so a name on both lists would
// take no value.
bool parse_options(const std::vector<std::string>& args, const char* valued, const char* switches,
                   Options& out, std::string& error) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and becomes an operand, as does everything after the
    // first "--".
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
      // The next argument is taken whatever it looks like: where -p takes a value, "-p --" sets
      // the value "--" and does not end the options. A repeated option keeps its last value.
      out.values[arg] = args[++i];
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// Prompts on stderr, so that standard output carries only the command's own data. Returns false
// only when input ends before any character; a last line without a newline still counts.
static bool read_hidden_line(const char* prompt, std::string& line) {
  fputs(prompt, stderr);
  fflush(stderr);
  termios saved;
  // This fails when standard input is no terminal; the settings are then neither changed nor
  // restored.
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also drops unread input, so keys typed while echo was still on do not become part
    // of the line.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  line.clear();
  int c;
  while ((c = getchar()) != EOF && c != '\n') line.push_back(char(c));
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The user's Enter was not echoed, so the cursor is moved to a new line here.
  fputc('\n', stderr);
  return c != EOF || !line.empty();
}

// The -p option wins over DISPACK_PASSWORD, and that over the prompt. True with an empty password
// means that none is wanted; a variable that is set but empty also ends the search there.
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
  // Input that ends before the repeat is treated like a mismatch.
  if (!read_hidden_line("Repeat password: ", again) || again != password) {
    fail("the passwords do not match");
    password.clear();
    return false;
  }
  return true;
}

// Returns the exit status, so a command can report and leave with one `return fail(...)`.
int fail(const std::string& message) {
  fprintf(stderr, "dispack: %s\n", escaped(message).c_str());
  return EXIT_FAILED;
}

// Reads errno at this point, so call it before anything else can change errno.
std::string with_reason(const std::string& what) { return what + ": " + strerror(errno); }

int usage_error(const std::string& command, const std::string& message) {
  std::string hint = command.empty() ? "dispack --help" : "dispack " + command + " --help";
  fprintf(stderr, "dispack: %s (see '%s')\n", escaped(message).c_str(), hint.c_str());
  return EXIT_USAGE;
}

// Cuts at either kind of slash; a path that ends in one gives an empty name.
std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

static bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the well-formed UTF-8 sequence at `p` (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
static size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t& code) {
  // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
  // character.
  size_t length = p[0] < 0x80                    ? 1
                  : p[0] >= 0xC2 && p[0] <= 0xDF ? 2
                  : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                  : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > left) return 0;
  // The shift leaves the payload bits of the lead byte: for C3 A9 the mask is 0x1F, giving 3, and
  // the loop makes 3 << 6 | 0x29 = 0xE9.
  code = length == 1 ? p[0] : p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  // Indexed by length. E0 80 AF passes the lead and continuation tests but decodes to 0x2F, below
  // 0x800, and is refused as overlong.
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

static void append_escaped(std::string& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    char code[5];
    snprintf(code, sizeof code, "\\x%02x", bytes[i]);
    out += code;
  }
}

// Keeps printable UTF-8 and writes control characters and malformed bytes as \x codes. A backslash
// is left alone, so escaping twice changes nothing; exec_check_program escapes a path that fail
// then escapes again.
std::string escaped(const std::string& text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    uint32_t code = 0;
    size_t length = utf8_sequence(p, left, code);
    // The range 0x80 to 0x9F holds the C1 controls, some of which terminals obey like escape
    // sequences; in UTF-8 they take two bytes, and both are escaped.
    bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    // A malformed byte is escaped alone and length becomes 1, so the loop moves on and tries again
    // at the very next byte.
    if (length == 0)
      append_escaped(out, p, length = 1);
    else if (control)
      append_escaped(out, p, length);
    else
      out.append(reinterpret_cast<const char*>(p), length);
    p += length;
    left -= length;
  }
  return out;
}

// Returns the first objection found, or an empty string when there is none. Both slashes separate
// components here because host_path turns backslashes into slashes.
std::string unsafe_name_reason(const std::string& name) {
  if (name.empty()) return "the name is empty";
  for (unsigned char c : name)
    if (is_control(c)) return "the name holds a control byte";
  if (name[0] == '/' || name[0] == '\\') return "the name is an absolute path";
  if (name.size() >= 2 && isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return "the name begins with a drive letter";
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    // For "a/" the second start equals the size of the name; substr allows that and yields the
    // empty part refused below.
    std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty()) return "the name has an empty path component";
    if (part == "." || part == "..") return "the name has a '" + part + "' path component";
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string host_path(const std::string& stored_name) {
  std::string path = stored_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Only an existing target gets its wording here; for other failures the error set by commit
// stands.
bool commit_file(common::AtomicFile& file, bool replace, std::string& error) {
  common::WriteOutcome outcome = file.commit(replace, error);
  if (outcome == common::WriteOutcome::TARGET_EXISTS)
    error = file.path() + " exists (use -f to overwrite)";
  return outcome == common::WriteOutcome::WRITTEN;
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                           std::string& error) {
  common::AtomicFile file;
  if (!file.open(path, error)) return false;
  file.write(bytes.data(), bytes.size());
  return commit_file(file, replace, error);
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are true durations.
double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Whether a progress line stands on the terminal, for a signal handler.
static volatile sig_atomic_t progress_shown = 0;

void Progress::erase_on_signal() {
  // Uses write because stdio must not be called from a signal handler. The four bytes are carriage
  // return, escape, '[' and 'K', which clear the line.
  if (progress_shown) (void)!write(STDERR_FILENO, "\r\033[K", 4);
}

constexpr double PROGRESS_DELAY = 1.0;     // seconds before anything is shown
constexpr double PROGRESS_INTERVAL = 0.2;  // seconds between redraws

Progress::Progress(const std::string& label, uint64_t total, bool quiet)
    : label_(escaped(label)),
      total_(total),
      start_(now_seconds()),
      enabled_(!quiet && isatty(STDERR_FILENO)) {}

void Progress::add(uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  double now = now_seconds();
  if (now - start_ >= PROGRESS_DELAY && now - last_draw_ >= PROGRESS_INTERVAL) draw(now);
}

static std::string mebibytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MiB", double(bytes) / 1048576.0);
  return text;
}

void Progress::draw(double now) {
  last_draw_ = now;
  // add waits PROGRESS_DELAY after the start before it draws, so the divisor is at least one
  // second.
  double rate = double(done_) / (now - start_);
  fprintf(stderr, "\r\033[K%s: %s of %s, %s/s", label_.c_str(), mebibytes(done_).c_str(),
          mebibytes(total_).c_str(), mebibytes(uint64_t(rate)).c_str());
  fflush(stderr);
  drawn_ = true;
  progress_shown = 1;
}

// Clearing enabled_ makes this final: later calls of add still count bytes but draw nothing.
void Progress::finish() {
  progress_shown = 0;
  if (drawn_) fputs("\r\033[K", stderr);
  fflush(stderr);
  drawn_ = false;
  enabled_ = false;
}

std::string failure_reason() {
  std::string text = rar::reason_text(rar::last_reason());
  std::string detail = rar::data_fault_text(rar::last_data_fault());
  return detail.empty() ? text : text + " (" + detail + ")";
}

// --- The run of a program ----------------------------------------------------

// MUSICDISK_CPU caps the reader's processor-specific paths, once for the
// whole run; empty counts as unset. A name we do not know is refused rather
// than ignored: a cap that silently does nothing would mislead whoever set it.
static bool apply_cpu_cap() {
  const char* name = getenv("MUSICDISK_CPU");
  if (!name || !*name) return true;
  rar::CpuPath cap;
  if (!rar::cpu_path_from_name(name, &cap)) return false;
  rar::cpu_set_cap(cap);
  return true;
}

// Ctrl-C, a kill or a closed terminal: the file being written goes (where
// the file system made it with a name), the progress line is wiped, and the
// signal then ends dispack as it would have without the handler.
static void end_on_signal(int signal_number) {
  common::remove_partial_file_on_signal();
  Progress::erase_on_signal();
  ::signal(signal_number, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one arrives with its default
  // action once the handler returns.
  raise(signal_number);
}

int run_program(int argc, char** argv, int (*run)(int argc, char** argv)) {
  // dispack words the reader's reasons itself: no log file of the player's.
  rar::keep_log_file_closed();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, end_on_signal);
  if (!apply_cpu_cap())
    return usage_error("", std::string("MUSICDISK_CPU is '") + getenv("MUSICDISK_CPU") +
                               "'; it takes plain, avx2 or avx512");
  int status = run(argc, argv);
  // Output that never arrived (a full disk, a closed pipe) is a failure
  // like any other, not a silent success.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fail(with_reason("cannot write to standard output"));
    // A failure status from the command itself is kept, as it says more than the write error.
    return status == EXIT_OK ? EXIT_FAILED : status;
  }
  return status;
}

// The folder of the running program, from the kernel (not argv[0], which
// the caller chooses); "" where it cannot tell.
static std::string own_folder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = 0;
  std::string own(path);
  return own.substr(0, own.rfind('/'));
}

// Returns only on failure, since a successful execv replaces the process. For /usr/bin/dispack it
// looks for /usr/bin/dispack-check first, then under /usr/bin/../libexec/dispack/.
int exec_check_program(char** argv) {
  std::string folder = own_folder();
  std::string tried;
  for (const char* beside : {"/dispack-check", "/../libexec/dispack/dispack-check"}) {
    std::string program = folder + beside;
    if (folder.empty() || access(program.c_str(), X_OK) != 0) continue;
    // execv discards whatever still sits in the stdio buffers, so pending output must go out
    // first.
    fflush(stdout);
    execv(program.c_str(), argv);
    return fail(with_reason("cannot run " + escaped(program)));
  }
  return fail(
      "cannot run dispack check: its program, dispack-check, is not installed beside "
      "dispack (libexec/dispack/)");
}

}  // namespace dispack
