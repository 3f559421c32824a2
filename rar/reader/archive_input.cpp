#include "rar/reader/archive_input.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace rar {
inline namespace reader {

// Bytes the stream of an archive file reads at once.
constexpr size_t INPUT_BUFFER_SIZE = 64 * 1024;

bool input_open(ArchiveInput& input, const ArchiveSource& source) {
  input = {nullptr, source.bytes, int64_t(source.size), 0, nullptr};
  if (source.in_memory) return true;
  input.file = fopen(source.path, "rb");
  if (!input.file) return false;
  // The decoder reads 8 KiB at a time, which the stream's default buffer (a
  // block of the file system, 4 KiB here) turns into two system calls each;
  // a buffer of several reads makes it one per INPUT_BUFFER_SIZE. (The C
  // library takes a size only with a buffer.) Without one, the stream's own.
  input.buffer = static_cast<char*>(malloc(INPUT_BUFFER_SIZE));
  if (input.buffer) setvbuf(input.file, input.buffer, _IOFBF, INPUT_BUFFER_SIZE);
  return true;
}

void input_close(ArchiveInput& input) {
  if (input.file) fclose(input.file);
  free(input.buffer);  // after the stream that used it
  input = {};
}

uint32_t input_read(ArchiveInput& input, uint8_t* buffer, uint32_t count) {
  if (input.file) return uint32_t(fread(buffer, 1, count, input.file));
  // At or past the end, as a file reads there (also: no bytes at all); and
  // nothing asked for, where `buffer` may be null.
  if (input.position >= input.size || count == 0) return 0;
  int64_t left = input.size - input.position;
  if (count > left) count = uint32_t(left);
  memcpy(buffer, input.bytes + input.position, count);
  input.position += count;
  return count;
}

bool input_seek(ArchiveInput& input, int64_t offset, int origin) {
  // A file's offset is a long; memory takes the same range, so that a seek
  // that fails on one fails on the other.
  if (offset < LONG_MIN || offset > LONG_MAX) return false;
  if (input.file) return fseek(input.file, long(offset), origin) == 0;
  int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? input.position : input.size;
  // Before the start (EINVAL for a file), or beyond what a position holds.
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return false;
  input.position = base + offset;
  return true;
}

int64_t input_tell(ArchiveInput& input) {
  return input.file ? int64_t(ftell(input.file)) : input.position;
}

// A file is measured by seeking rather than with fstat, so that any stream
// will do.
int64_t input_size(ArchiveInput& input) {
  if (!input.file) return input.size;
  long here = ftell(input.file);
  if (here < 0 || fseek(input.file, 0, SEEK_END) != 0) return INT64_MAX;
  long size = ftell(input.file);
  fseek(input.file, here, SEEK_SET);
  return size < 0 ? INT64_MAX : size;
}

}  // namespace reader
}  // namespace rar
