// dispack_runner.h - runs the built dispack as a child of its own, for the
// tests that need more than std::system gives: a umask, a signal at a
// chosen moment, several runs at once, the child's peak memory.
#ifndef TESTS_HARDENING_DISPACK_RUNNER_H
#define TESTS_HARDENING_DISPACK_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace dispack_runner {

struct Outcome {
  int status;  // exit status, or 128 + the signal that ended it
  std::string out, err;
  long peak_kib;  // the largest resident set dispack reached
};

// Starts dispack in `folder` (under `mask` unless it is -1) with its output
// in the files .out<tag> and .err<tag>, so that several may run at once.
pid_t start(const std::string& folder, const std::vector<std::string>& args,
            mode_t mask = mode_t(-1), const std::string& tag = "");
// Waits for it and reads its output.
Outcome finish(const std::string& folder, pid_t pid, const std::string& tag = "");
Outcome run(const std::string& folder, const std::vector<std::string>& args,
            mode_t mask = mode_t(-1));

bool has(const std::string& text, const std::string& part);

}  // namespace dispack_runner

#endif
