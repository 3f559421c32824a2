// atomic_file.cpp - files written unnamed (or under a temporary name) and
// then linked or renamed into place.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The one named temporary that may exist at a time (a process writes one
// file at a time), kept where a signal handler can reach it without
// allocating: its folder and its name.
constexpr size_t TEMP_NAME_SIZE = sizeof ".partial-XXXXXX";
static std::atomic<int> signal_temp_folder{-1};
static char signal_temp_name[TEMP_NAME_SIZE];

void remove_partial_file_on_signal() {
  int folder = signal_temp_folder.exchange(-1);
  if (folder >= 0) unlinkat(folder, signal_temp_name, 0);
}

static void track_temp(int folder, const std::string& name) {
  signal_temp_folder.store(-1);
  if (folder < 0) return;
  memcpy(signal_temp_name, name.c_str(), TEMP_NAME_SIZE);
  signal_temp_folder.store(folder);
}

// Creates ".partial-XXXXXX" (a fresh random suffix) in `folder`, or with
// `link_from` set, gives that open file this name; the name in `name`.
static int make_temp(int folder, std::string& name, int link_from) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
      for (uint8_t& r : random) r = uint8_t(rand());
    }
    name = ".partial-";
    for (uint8_t r : random) name += letters[r % (sizeof letters - 1)];
    if (link_from >= 0) {
      track_temp(folder, name);
      std::string proc = "/proc/self/fd/" + std::to_string(link_from);
      if (linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
      track_temp(-1, "");
    } else {
      int fd =
          openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        track_temp(folder, name);
        return fd;
      }
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// An unnamed file can only be given a name through /proc (linkat with
// AT_EMPTY_PATH needs a capability most users lack).
static bool can_name_unnamed_files() { return access("/proc/self/fd", X_OK) == 0; }

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& path, std::string& error) {
  size_t cut = path.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    error = with_reason("cannot write " + path);
    return false;
  }
  bool opened =
      open_at(folder_fd, cut == std::string::npos ? path : path.substr(cut + 1), path, error);
  close(folder_fd);
  return opened;
}

bool AtomicFile::open_at(int folder_fd, const std::string& name, const std::string& shown,
                         std::string& error) {
  discard();
  path_ = shown;
  name_ = name;
  folder_fd_ = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (folder_fd_ < 0) {
    error = with_reason("cannot write " + shown);
    return false;
  }
  fd_ =
      can_name_unnamed_files() ? openat(folder_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (fd_ < 0) fd_ = make_temp(folder_fd_, temp_, -1);
  if (fd_ < 0) {
    error = with_reason("cannot create a file beside " + shown);
    discard();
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

// Gives the finished file its name. Without `replace`, link refuses an
// existing target (even a dangling symbolic link) atomically; with it, a
// rename from a temporary name replaces the target itself, never what a
// link there points to. An unnamed file is linked straight to the target, or
// (to replace) to a temporary name first.
bool AtomicFile::publish(bool replace) {
  const char* target = name_.c_str();
  if (temp_.empty()) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (!replace) return linkat(AT_FDCWD, proc.c_str(), folder_fd_, target, AT_SYMLINK_FOLLOW) == 0;
    if (make_temp(folder_fd_, temp_, fd_) != 0) {
      temp_.clear();
      return false;
    }
  }
  if (replace) return renameat(folder_fd_, temp_.c_str(), folder_fd_, target) == 0;
  if (linkat(folder_fd_, temp_.c_str(), folder_fd_, target, 0) == 0) {
    unlinkat(folder_fd_, temp_.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  // A file system without hard links: a check before the rename has to do.
  struct stat info;
  if (fstatat(folder_fd_, target, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(folder_fd_, temp_.c_str(), folder_fd_, target) == 0;
}

WriteOutcome AtomicFile::commit(bool replace, std::string& error) {
  bool written = write_errno_ == 0;
  if (!written) errno = write_errno_;
  if (written && mode_ >= 0) written = fchmod(fd_, mode_t(mode_)) == 0;
  if (written && mtime_ >= 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime_), 0}};
    written = futimens(fd_, times) == 0;
  }
  written = written && (!flush_each_ || fsync(fd_) == 0);
  WriteOutcome outcome = WriteOutcome::WRITTEN;
  if (!written) {
    error = with_reason("cannot write " + path_);
    outcome = WriteOutcome::FAILED;
  } else if (!publish(replace)) {
    if (errno == EEXIST) {
      outcome = WriteOutcome::TARGET_EXISTS;
    } else {
      error = with_reason("cannot write " + path_);
      outcome = WriteOutcome::FAILED;
    }
  } else {
    track_temp(-1, "");
    temp_.clear();
  }
  discard();
  return outcome;
}

void AtomicFile::discard() {
  if (!temp_.empty()) {
    track_temp(-1, "");
    unlinkat(folder_fd_, temp_.c_str(), 0);
  }
  temp_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = -1;
}

WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return WriteOutcome::FAILED;
  file.write(bytes.data(), bytes.size());
  return file.commit(replace, error);
}

}  // namespace common
