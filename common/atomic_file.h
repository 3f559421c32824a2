// atomic_file.h - writing a whole file so that no reader ever sees half of it.
//
// The bytes go to a temporary file beside the target (same folder, so the
// same file system), are flushed to disk, and only then take the target's
// name. A crash or a failed write leaves the old file, or none, never a
// truncated one that looks finished. New files get the usual mode (0666
// less the umask).
#ifndef COMMON_ATOMIC_FILE_H
#define COMMON_ATOMIC_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace common {

enum class WriteOutcome { WRITTEN, TARGET_EXISTS, FAILED };

// Writes `bytes` to `path` through a temporary file beside it. Without
// `replace` an existing file is never touched: the outcome is TARGET_EXISTS.
// On FAILED `error` says why ("cannot write <path>: <reason>"). Anything but
// WRITTEN leaves no temporary file behind.
WriteOutcome write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                   bool replace, std::string& error);

}  // namespace common

#endif
