// atomic_file.h - writing a file so that no reader ever sees half of it.
//
// The bytes go to a temporary file beside the target (same folder, so the
// same file system), are flushed to disk, and only then take the target's
// name. A crash or a failed write leaves the old file, or none, never a
// truncated one that looks finished. New files get the usual mode (0666
// less the umask) unless metadata is set.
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
// reported by commit. Destroying an uncommitted file removes its temporary.
class AtomicFile {
 public:
  ~AtomicFile();
  bool open(const std::string& path, std::string& error);
  bool write(const uint8_t* bytes, size_t count);
  // Rewrites bytes written before (a header completed after its data).
  bool write_at(uint64_t offset, const uint8_t* bytes, size_t count);
  // Cuts the file back to `size` bytes, where the next write continues.
  bool truncate(uint64_t size);
  uint64_t size() const { return size_; }
  // Mode bits and modification time for the finished file; -1 keeps the default.
  void set_metadata(int mode, int64_t mtime) { mode_ = mode, mtime_ = mtime; }
  // Without `replace` an existing target is never touched (TARGET_EXISTS,
  // `error` untouched). Anything but WRITTEN leaves no temporary file.
  WriteOutcome commit(bool replace, std::string& error);
  void discard();
  const std::string& path() const { return path_; }

 private:
  std::string path_, temp_;
  int fd_ = -1;
  int write_errno_ = 0;
  uint64_t size_ = 0;
  int mode_ = -1;
  int64_t mtime_ = -1;
};

// The whole of `bytes` through an AtomicFile.
WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error);

}  // namespace common

#endif
