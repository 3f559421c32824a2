// command_line.cpp - --help, --version and the usage error.
#include "musicdisk/command_line.h"

#include <cstdio>
#include <cstring>

#ifndef MUSICDISK_VERSION
#error "MUSICDISK_VERSION must come from the build (the project's version)"
#endif

namespace musicdisk {

// Kept apart from help_text because a usage error prints this line alone, while --help prints
// both; help_text opens with a newline to leave a blank line between them.
static const char usage_line[] = "usage: musicdisk [--help | --version]\n";
static const char help_text[] =
    "\n"
    "Plays the music disk in the current folder: the tracks of the archive\n"
    "file_id.dis, or for a track it lacks, the file of that name in data/.\n"
    "Started in a folder with neither, it plays the disk it was installed with.\n"
    "\n"
    "The robot's left eye plays the previous track, its right eye the next.\n"
    "Drag the robot to move the window; Escape quits.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

static const int exit_usage = 2;

// Matches the whole word, case included: "--hel" and "--HELP" are both unexpected arguments.
static bool is_option(const char* argument, const char* option) {
  return strcmp(argument, option) == 0;
}

int handle_command_line(int argc, char** argv) {
  if (argc < 2) return run_player;
  const char* first = argv[1];
  bool known = is_option(first, "--help") || is_option(first, "--version");
  // A known option with more words after it falls through to the error. There argc is at least 3,
  // so argv[2] exists to be named: "--help --version" reports '--version'.
  if (known && argc == 2) {
    if (is_option(first, "--version")) {
      // The two literals join at compile time, so MUSICDISK_VERSION has to be a quoted string;
      // puts adds the newline.
      puts("musicdisk " MUSICDISK_VERSION);
    } else {
      fputs(usage_line, stdout);
      fputs(help_text, stdout);
    }
    return 0;
  }
  // Each option stands alone: the first word that is not one is named.
  fprintf(stderr, "musicdisk: unexpected argument '%s'\n", known ? argv[2] : first);
  fputs(usage_line, stderr);
  return exit_usage;
}

}  // namespace musicdisk
