// dispack-check - `dispack check`, in a program of its own so that only it
// loads the audio layer's libraries: dispack replaces itself with this
// program on the same command line (exec_check_program in cli.h).
#include <cstring>

#include "tools/dispack/cli.h"

static int run_command(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "check") != 0)
    return dispack::usage_error("", "dispack-check runs as 'dispack check ...'");
  return dispack::run_check(std::vector<std::string>(argv + 2, argv + argc));
}

int main(int argc, char** argv) { return dispack::run_program(argc, argv, run_command); }
