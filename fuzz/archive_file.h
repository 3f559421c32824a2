// archive_file.h - for harnesses that hand archives to rar_get_member, which
// reads them by path: one private file per process, rewritten per input, in
// memory-backed /dev/shm when there is one, and a reader that logs nowhere.
#ifndef FUZZ_ARCHIVE_FILE_H
#define FUZZ_ARCHIVE_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "musicdisk/rar/debug_log.h"
#include "tests/support/log_capture.h"

namespace fuzz {

inline std::string& archive_path() {
  static std::string path;
  return path;
}

// Picks the file (removed at exit) and keeps the reader off its log file:
// entries still go through its formatting, only the file is spared.
inline void set_up_archive_file(const char* tag) {
  const char* tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp;
  archive_path() = std::string(dir) + "/" + tag + "_" + std::to_string(getpid()) + ".rar";
  rar::log_first_call = 0;
  log_capture::discard();
  atexit([] { remove(archive_path().c_str()); });
}

inline void write_archive_file(const uint8_t* bytes, size_t size) {
  FILE* f = fopen(archive_path().c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(bytes, 1, size, f) != size) abort();
  fclose(f);
}

}  // namespace fuzz

#endif
