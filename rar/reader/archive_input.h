// archive_input.h - where the reader's archive comes from: a file opened by
// path, or a block of memory the caller holds (an archive a tool has just
// built, a fuzz input). The walk and the driver read, seek, tell and measure
// through these functions only, so both sources go through the same code.
//
// Memory reads exactly as a regular file opened "rb" with the C stream
// functions does, since the walk's end-of-chain and damage rules depend on
// it: a seek may go past the end (a read there finds nothing, tell reports
// the position sought), a seek before the start fails and leaves the
// position alone, a read near the end is short.
#ifndef RAR_READER_ARCHIVE_INPUT_H
#define RAR_READER_ARCHIVE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rar {
inline namespace reader {

// An archive as a caller names it. `path` is the file to open; for an
// archive in memory (`size` bytes at `bytes`, which may be null when `size`
// is 0, kept by the caller until the request returns) it is the name the
// log shows in its place, and the same limit of 259 bytes holds for it.
struct ArchiveSource {
  const char* path;
  const uint8_t* bytes;
  size_t size;
  bool in_memory;
};

inline ArchiveSource archive_at(const char* path) { return {path, nullptr, 0, false}; }
inline ArchiveSource archive_in_memory(const uint8_t* bytes, size_t size, const char* name) {
  return {name, bytes, size, true};
}

// An open archive: a file stream, or memory and a position in it.
struct ArchiveInput {
  FILE* file;            // null for memory
  const uint8_t* bytes;  // memory: the archive's bytes ...
  int64_t size;          // ... how many ...
  int64_t position;      // ... and where the next read begins (may lie past the end)
  char* buffer;          // a file stream's buffer, ours to free after it is closed
};

// Opens `source` for reading; false when its file cannot be opened.
bool input_open(ArchiveInput& input, const ArchiveSource& source);
void input_close(ArchiveInput& input);

// Up to `count` bytes at the position, which moves past them; fewer at the end.
uint32_t input_read(ArchiveInput& input, uint8_t* buffer, uint32_t count);
// As fseek: origin SEEK_SET, SEEK_CUR or SEEK_END; false (position kept) for a
// position before the start or one a long cannot hold.
bool input_seek(ArchiveInput& input, int64_t offset, int origin);
// The position; -1 when a file cannot tell it.
int64_t input_tell(ArchiveInput& input);
// The archive's size in bytes, the position kept; INT64_MAX when a file
// cannot be measured (nothing then counts as its end).
int64_t input_size(ArchiveInput& input);

}  // namespace reader
}  // namespace rar

#endif
