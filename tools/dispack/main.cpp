// dispack - builds, lists, tests and extracts the player's RAR 2.x archives
// with the player's own reader code, and checks that a disk will play.
#include <cstdio>

#include "tools/dispack/cli.h"

// Command-line entry point: the first argument picks the command, and its handler's result becomes
// the command's status. Help and version are answered here on standard output with status 0. The
// whole dispatch is handed to run_program as a function instead of being called from main
// directly.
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

// Commands match exactly, case included. Most handlers get only the arguments after the command
// name, so `dispack list a.rar` passes just "a.rar".
static int run_command(int argc, char** argv) {
  // Must come first: without a command argv[1] is null, and no std::string may be built from that.
  if (argc < 2) return dispack::usage_error("", "no command given");
  std::string command = argv[1];
  // With a command alone, argc is 2 and both ends of the range meet, so the list is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  // The comma operator drops what fputs returns, so the status is 0 whatever the write gave.
  if (command == "--help" || command == "-h" || command == "help") return fputs(HELP, stdout), 0;
  // The two literals are joined at compile time, so MUSICDISK_VERSION has to be a string literal
  // macro.
  if (command == "--version") return puts("dispack " MUSICDISK_VERSION), 0;
  if (command == "list") return dispack::run_list(args);
  if (command == "extract") return dispack::run_extract(args);
  if (command == "test") return dispack::run_test(args);
  if (command == "pack") return dispack::run_pack(args);
  // Unlike the other commands this one takes the whole argv, program and command names included,
  // so `args` goes unused here.
  if (command == "check") return dispack::exec_check_program(argv);
  // The command argument stays empty because no known command was given; the handlers pass their
  // own name there, as pack does.
  return dispack::usage_error("", "unknown command " + command);
}

int main(int argc, char** argv) { return dispack::run_program(argc, argv, run_command); }
