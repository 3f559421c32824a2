// atomic_file.cpp - files written through a temporary file and a rename.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace common {

static std::string with_reason(const std::string& what) { return what + ": " + strerror(errno); }

static bool write_all(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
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

AtomicFile::~AtomicFile() { discard(); }

// The temporary name is short and fixed in length, so that a target name of
// the longest length a folder allows still gets one beside it.
bool AtomicFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  size_t cut = path.find_last_of('/');
  temp_ = (cut == std::string::npos ? "" : path.substr(0, cut + 1)) + ".partial-XXXXXX";
  fd_ = mkstemp(&temp_[0]);
  if (fd_ < 0) {
    error = with_reason("cannot create a file beside " + path);
    temp_.clear();
    return false;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  write_errno_ = 0;
  size_ = 0;
  mode_ = -1;
  mtime_ = -1;
  return true;
}

bool AtomicFile::write(const uint8_t* bytes, size_t count) {
  if (write_errno_) return false;
  if (write_all(fd_, bytes, count)) {
    size_ += count;
    return true;
  }
  write_errno_ = errno ? errno : EIO;
  return false;
}

bool AtomicFile::write_at(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (write_errno_) return false;
  if (pwrite(fd_, bytes, count, off_t(offset)) == ssize_t(count)) return true;
  write_errno_ = errno ? errno : EIO;
  return false;
}

bool AtomicFile::truncate(uint64_t size) {
  if (write_errno_) return false;
  if (ftruncate(fd_, off_t(size)) == 0 && lseek(fd_, off_t(size), SEEK_SET) == off_t(size)) {
    size_ = size;
    return true;
  }
  write_errno_ = errno ? errno : EIO;
  return false;
}

WriteOutcome AtomicFile::commit(bool replace, std::string& error) {
  bool written = write_errno_ == 0;
  if (!written) errno = write_errno_;
  if (written && mode_ >= 0) written = fchmod(fd_, mode_t(mode_)) == 0;
  if (written && mtime_ >= 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime_), 0}};
    written = futimens(fd_, times) == 0;
  }
  written = written && fsync(fd_) == 0;
  int saved = errno;
  written = close(fd_) == 0 && written;
  if (!written && saved) errno = saved;
  fd_ = -1;
  WriteOutcome outcome = WriteOutcome::WRITTEN;
  if (!written) {
    error = with_reason("cannot write " + path_);
    outcome = WriteOutcome::FAILED;
  } else if (!publish(temp_, path_, replace)) {
    if (errno == EEXIST) {
      outcome = WriteOutcome::TARGET_EXISTS;
    } else {
      error = with_reason("cannot write " + path_);
      outcome = WriteOutcome::FAILED;
    }
  }
  if (outcome != WriteOutcome::WRITTEN) unlink(temp_.c_str());
  temp_.clear();
  return outcome;
}

void AtomicFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return WriteOutcome::FAILED;
  file.write(bytes.data(), bytes.size());
  return file.commit(replace, error);
}

}  // namespace common
