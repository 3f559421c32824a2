// dispack_runner.h - runs the built dispack as a child of its own, with no
// shell between: the one way the tests run it, with its output captured,
// and where a test needs it a umask, more environment, a signal at a chosen
// moment, several runs at once, or the child's peak memory.
#ifndef TESTS_TOOLS_DISPACK_DISPACK_RUNNER_H
#define TESTS_TOOLS_DISPACK_DISPACK_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace dispack_runner {

struct Outcome {
  int status;  // exit status, or 128 + the signal that ended it
  std::string out, err;
  long peak_kib;  // the largest resident set dispack reached
};

// Starts dispack in `folder` (under `mask` unless it is -1, with `env`'s
// NAME=value entries added to its environment) with its output in the files
// .out<tag> and .err<tag>, so that several may run at once.
pid_t start(const std::string& folder, const std::vector<std::string>& args,
            mode_t mask = mode_t(-1), const std::string& tag = "",
            const std::vector<std::string>& env = {});
// Waits for it and reads its output.
Outcome finish(const std::string& folder, pid_t pid, const std::string& tag = "");
Outcome run(const std::string& folder, const std::vector<std::string>& args,
            mode_t mask = mode_t(-1), const std::vector<std::string>& env = {});

bool has(const std::string& text, const std::string& part);

}  // namespace dispack_runner

#endif
