// dispack_runner.cpp - see dispack_runner.h.
#include "tests/tools/dispack/dispack_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/rar/support/reader_support.h"

namespace dispack_runner {

pid_t start(const std::string& folder, const std::vector<std::string>& args, mode_t mask,
            const std::string& tag, const std::vector<std::string>& env) {
  std::string out_name = ".out" + tag, err_name = ".err" + tag;
  pid_t pid = fork();
  // The parent leaves here with the child's pid, or -1 if fork failed. Everything below runs in
  // the child, which must end in execv or _exit and never return into the test.
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (mask != mode_t(-1)) umask(mask);
  // putenv keeps the pointer it is given, so each entry needs a copy of its own; the copies last
  // until execv replaces the process.
  for (const std::string& variable : env) putenv(strdup(variable.c_str()));
  // The names are relative, so this has to follow the chdir for finish to find the files in the
  // folder.
  int in = open("/dev/null", O_RDONLY), out = creat(out_name.c_str(), 0600),
      err = creat(err_name.c_str(), 0600);
  dup2(in, 0), dup2(out, 1), dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(DISPACK_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(DISPACK_BINARY, argv.data());
  // Reached only if execv failed; _exit skips the exit handlers and stdio buffers inherited from
  // the test process.
  _exit(127);
}

Outcome finish(const std::string& folder, pid_t pid, const std::string& tag) {
  int raw = 0;
  rusage usage{};
  wait4(pid, &raw, 0, &usage);
  reader_test::Bytes out = reader_test::read_file(folder + "/.out" + tag);
  reader_test::Bytes err = reader_test::read_file(folder + "/.err" + tag);
  // A child killed by SIGKILL (9) gives 137.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return Outcome{status, std::string(out.begin(), out.end()), std::string(err.begin(), err.end()),
                 usage.ru_maxrss};
}

Outcome run(const std::string& folder, const std::vector<std::string>& args, mode_t mask,
            const std::vector<std::string>& env) {
  return finish(folder, start(folder, args, mask, "", env));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace dispack_runner
