// dispack - builds, lists, tests and extracts the player's RAR 2.x archives
// with the player's own reader code, and checks that a disk will play.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rar/format/cpu_paths.h"
#include "rar/reader/member_extraction.h"
#include "tools/dispack/cli.h"

static const char HELP[] =
    "usage: dispack COMMAND [OPTIONS] ...\n"
    "\n"
    "The archive tool for music-disk authors: RAR 2.x archives as the player\n"
    "reads them, with the player's own reader.\n"
    "\n"
    "  dispack pack [-p PASSWORD] [--solid] [-m LEVEL] [-f] [-q] ARCHIVE PATH...\n"
    "                                  write a new archive from files and folders\n"
    "  dispack list ARCHIVE            list members and header problems\n"
    "  dispack test [-p PASSWORD] [-q] ARCHIVE\n"
    "                                  extract every member, keeping nothing\n"
    "  dispack extract [-p PASSWORD] [-f] [-q] [-C DIR] ARCHIVE [MEMBER...]\n"
    "  dispack extract [-p PASSWORD] [-f] [-q] ARCHIVE MEMBER -o FILE|-\n"
    "                                  extract members as the player does\n"
    "  dispack check [-p PASSWORD] ARCHIVE\n"
    "                                  will this disk play? each track of the\n"
    "                                  player's playlist, loaded as the player does\n"
    "  dispack --version               print the version\n"
    "\n"
    "The password comes from -p, else the environment variable DISPACK_PASSWORD,\n"
    "else (pack only, on a terminal) a prompt without echo. An empty password\n"
    "means no encryption. RAR 2.0 stores no password check: a wrong password\n"
    "shows as 'wrong password or damaged data'. Work that takes longer than a\n"
    "second shows its progress when standard error is a terminal (-q: never).\n"
    "'dispack COMMAND --help' tells more.\n"
    "\n"
    "Environment: DISPACK_PASSWORD (above); MUSICDISK_CPU=plain|avx2|avx512, the\n"
    "highest processor-specific path the cipher and the CRC may take (unset: the\n"
    "best this processor has), to compare them or to work round a fault.\n"
    "Exit status: 0 success, 1 failure (reason on standard error), 2 wrong usage.\n";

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

static int run_command(int argc, char** argv) {
  if (argc < 2) return dispack::usage_error("", "no command given");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") return fputs(HELP, stdout), 0;
  if (command == "--version") return puts("dispack " MUSICDISK_VERSION), 0;
  if (command == "list") return dispack::run_list(args);
  if (command == "extract") return dispack::run_extract(args);
  if (command == "test") return dispack::run_test(args);
  if (command == "pack") return dispack::run_pack(args);
  if (command == "check") return dispack::run_check(args);
  return dispack::usage_error("", "unknown command " + command);
}

// Ctrl-C, a kill or a closed terminal: the file being written goes (where
// the file system made it with a name), the progress line is wiped, and the
// signal then ends dispack as it would have without the handler.
static void end_on_signal(int signal_number) {
  common::remove_partial_file_on_signal();
  dispack::Progress::erase_on_signal();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

int main(int argc, char** argv) {
  // dispack words the reader's reasons itself: no log file of the player's.
  rar::keep_log_file_closed();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, end_on_signal);
  if (!apply_cpu_cap())
    return dispack::usage_error("", std::string("MUSICDISK_CPU is '") + getenv("MUSICDISK_CPU") +
                                        "'; it takes plain, avx2 or avx512");
  int status = run_command(argc, argv);
  // Output that never arrived (a full disk, a closed pipe) is a failure
  // like any other, not a silent success.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    dispack::fail(dispack::with_reason("cannot write to standard output"));
    return status == dispack::EXIT_OK ? dispack::EXIT_FAILED : status;
  }
  return status;
}
