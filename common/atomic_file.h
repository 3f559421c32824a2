// atomic_file.h - writing a file so that no reader ever sees half of it.
//
// The bytes go to a file without a name (O_TMPFILE) in the target's folder,
// are flushed to disk, and only then get the target's name: an interruption
// of any kind, even SIGKILL or a crash, leaves the old file or none, never a
// truncated one that looks finished, and no leftover. Where the file system
// has no unnamed files, a hidden temporary ".partial-XXXXXX" beside the
// target stands in; it is removed on failure, on destruction, and by
// remove_partial_file_on_signal() from a signal handler.
//
// A target is named relative to a folder descriptor, so that a caller who
// opened the folder without following links (extraction below a folder) is
// never led elsewhere; the name itself is never followed either: a symbolic
// link in its place is replaced, not written through. New files get the
// usual mode (0666 less the umask) unless metadata is set.
#ifndef COMMON_ATOMIC_FILE_H
#define COMMON_ATOMIC_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

enum class WriteOutcome { WRITTEN, TARGET_EXISTS, FAILED };

// A file written piece by piece and put in place only when complete. Errors
// read "cannot write <path>: <reason>"; a failed write is remembered and
// reported by commit. Destroying an uncommitted file leaves nothing behind.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();
  // `path` as given: its folder is found the usual way.
  bool open(const std::string& path, std::string& error);
  // `name` (one component) inside the open folder `folder_fd`, which is
  // duplicated; `shown` is the path used in messages.
  bool open_at(int folder_fd, const std::string& name, const std::string& shown,
               std::string& error);
  bool write(const uint8_t* bytes, size_t count);
  // Rewrites bytes written before (a header completed after its data).
  bool write_at(uint64_t offset, const uint8_t* bytes, size_t count);
  // Cuts the file back to `size` bytes, where the next write continues.
  bool truncate(uint64_t size);
  uint64_t size() const { return size_; }
  // Mode bits and modification time for the finished file; -1 keeps the default.
  void set_metadata(int mode, int64_t mtime) { mode_ = mode, mtime_ = mtime; }
  // Whether commit flushes the file to disk first (the default). A caller
  // that writes many files may flush them all at once at its end instead
  // (syncfs): a flush per file costs milliseconds each.
  void set_flush_each(bool flush) { flush_each_ = flush; }
  // Without `replace` an existing target is never touched (TARGET_EXISTS,
  // `error` untouched). Anything but WRITTEN leaves no temporary file.
  WriteOutcome commit(bool replace, std::string& error);
  void discard();
  const std::string& path() const { return path_; }

 private:
  bool publish(bool replace);
  std::string path_, name_, temp_;
  int folder_fd_ = -1;
  int fd_ = -1;
  int write_errno_ = 0;
  uint64_t size_ = 0;
  int mode_ = -1;
  int64_t mtime_ = -1;
  bool flush_each_ = true;
};

// For SIGINT, SIGTERM and SIGHUP handlers: removes the named temporary of
// the file being written, if there is one. Async-signal-safe.
void remove_partial_file_on_signal();

// The whole of `bytes` through an AtomicFile.
WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error);

}  // namespace common

#endif
