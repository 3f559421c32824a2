// cli.h - dispack's commands and the helpers they share.
#ifndef TOOLS_DISPACK_CLI_H
#define TOOLS_DISPACK_CLI_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"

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

// Prints "dispack: <message>" to standard error, control bytes escaped, and
// returns EXIT_FAILED.
int fail(const std::string& message);
// "<what>: <the system's reason for errno>".
std::string with_reason(const std::string& what);
// Prints "dispack: <message>" and the help hint; returns EXIT_USAGE.
int usage_error(const std::string& command, const std::string& message);

// Text after the last "/" or "\".
std::string base_name(const std::string& path);

// A name or path fit to print: control characters (C0, DEL and C1, the last
// as UTF-8 and as raw bytes) and bytes that are not UTF-8 become \xHH, so
// that no name can forge a line of output or drive the terminal.
std::string escaped(const std::string& text);

// Why `name` may not be a member name (empty when it may): a member is
// always a relative path that stays inside the folder it is extracted to.
std::string unsafe_name_reason(const std::string& name);

// The stored name with the host's separator, as it is shown and extracted.
std::string host_path(const std::string& stored_name);

// Commits `file` (common/atomic_file.h); an existing target that may not
// be replaced becomes "<path> exists (use -f to overwrite)".
bool commit_file(common::AtomicFile& file, bool replace, std::string& error);

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                           std::string& error);

// Progress of long work on standard error: shown only when it is a terminal,
// not before a second has passed, and erased when done; `quiet` silences it.
class Progress {
 public:
  Progress(const std::string& label, uint64_t total, bool quiet);
  ~Progress() { finish(); }
  void add(uint64_t bytes);
  void finish();
  // From a signal handler: erases a progress line on the terminal.
  // Async-signal-safe.
  static void erase_on_signal();

 private:
  void draw(double now);
  std::string label_;
  uint64_t total_, done_ = 0;
  double start_, last_draw_ = 0;
  bool enabled_, drawn_ = false;
};

// Seconds on a monotonic clock.
double now_seconds();

// One member's header as a header walk met it.
struct ListedMember {
  std::string name;
  rar::FileHeader header;
  std::string problem;  // empty, or what is wrong with the header
};

// Sees an archive one block at a time; nothing is held between blocks, so a
// walk's memory does not grow with the archive.
class ArchiveVisitor {
 public:
  virtual void member(const ListedMember&) {}
  virtual void problem(const std::string&) {}
  virtual ~ArchiveVisitor() = default;
};

// What a header walk found in all.
struct ArchiveSummary {
  bool solid = false;
  uint64_t members = 0;
  uint64_t unpacked_bytes = 0;  // of all members
  bool damaged = false;         // any problem: a header, a sub-block, the chain's end
  std::string end_problem;      // empty when the chain ended exactly at the end of the file
};

// Walks the headers of the archive at `path` (no member data is read).
// False with the reason when it cannot be opened or is not a RAR 2.x archive.
bool walk_archive(const std::string& path, ArchiveVisitor& visitor, ArchiveSummary& summary,
                  std::string& error);

// The header problems a streaming walk's member carries ("" when none).
std::string header_problem();

int run_list(const std::vector<std::string>& args);
int run_extract(const std::vector<std::string>& args);
int run_test(const std::vector<std::string>& args);
int run_pack(const std::vector<std::string>& args);
int run_check(const std::vector<std::string>& args);

// A dispack program's whole run around `run`: the reader's log kept closed,
// a signal removes the file being written, MUSICDISK_CPU caps the processor
// paths, and output that never arrived is a failure.
int run_program(int argc, char** argv, int (*run)(int argc, char** argv));

// `dispack check` runs in a program of its own, dispack-check, beside
// dispack in a build and in libexec/dispack/ once installed: it alone needs
// the audio layer, whose libraries (some fifty) would otherwise be loaded
// at every start of every command. Replaces this process with it, on the
// same command line; returns EXIT_FAILED, with the reason, where it cannot.
int exec_check_program(char** argv);

// What a member that failed tells the user, from the reader's reason and,
// for a data failure, what the check found.
std::string failure_reason();

}  // namespace dispack

#endif
