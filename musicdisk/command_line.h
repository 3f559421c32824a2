// command_line.h - the player's few words on its command line.
//
// The player itself takes no arguments; --help and --version answer and end
// the program before any window or audio is opened, and anything else is a
// usage error.
#ifndef MUSICDISK_COMMAND_LINE_H
#define MUSICDISK_COMMAND_LINE_H

namespace musicdisk {

// What main should do after reading its arguments.
constexpr int run_player = -1;

// Answers --help (usage on standard output) and --version ("musicdisk
// VERSION") with 0; any other argument gets the usage on standard error and
// 2. Without arguments it prints nothing and returns run_player.
int handle_command_line(int argc, char** argv);

}  // namespace musicdisk

#endif
