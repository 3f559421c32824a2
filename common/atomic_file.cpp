// atomic_file.cpp - whole-file writes through a temporary file and a rename.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace common {

static bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Moves the finished temporary file into place. Without `replace`, link()
// refuses an existing target atomically; where the file system has no hard
// links, a check before the rename has to do.
static bool publish(const std::string& temp, const std::string& path, bool replace) {
  if (replace) return rename(temp.c_str(), path.c_str()) == 0;
  if (link(temp.c_str(), path.c_str()) == 0) {
    unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(temp.c_str(), path.c_str()) == 0;
}

WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error) {
  std::string temp = path + ".partial-XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    error = "cannot create a file beside " + path + ": " + strerror(errno);
    return WriteOutcome::FAILED;
  }
  mode_t mask = umask(0);
  umask(mask);
  bool written = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  WriteOutcome outcome = WriteOutcome::WRITTEN;
  if (!written) {
    error = "cannot write " + path + ": " + strerror(errno);
    outcome = WriteOutcome::FAILED;
  } else if (!publish(temp, path, replace)) {
    if (errno == EEXIST) {
      outcome = WriteOutcome::TARGET_EXISTS;
    } else {
      error = "cannot write " + path + ": " + strerror(errno);
      outcome = WriteOutcome::FAILED;
    }
  }
  if (outcome != WriteOutcome::WRITTEN) unlink(temp.c_str());
  return outcome;
}

}  // namespace common
