#include "fuzz/reader_seams_testing.h"

#include <sanitizer/asan_interface.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rar/format/debug_log.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/decoder/unpack_state.h"
#include "tests/support/log_capture.h"

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
void* __real_calloc(size_t count, size_t size);
void* __real_malloc(size_t size);
void __real_free(void* block);
}

namespace {

const char MEMORY_ARCHIVE_PATH[] = "(fuzz input in memory)";

const uint8_t* archive_bytes = nullptr;
size_t archive_size = 0;

uint8_t* window_block = nullptr;
bool window_lent = false;

size_t largest_malloc = SIZE_MAX;

// ASan serves blocks above 128 KiB with a fresh mapping each; one at a time
// comes from this block instead, of largest_malloc bytes. It is poisoned
// whole while not lent, so lending and taking it back (un)poison only the
// bytes asked for, not its megabytes.
constexpr size_t FIRST_LARGE_SIZE = size_t(128) << 10;
uint8_t* large_block = nullptr;
bool large_lent = false;
size_t large_size = 0;  // bytes lent
size_t large_capacity = 0;

struct MemoryStream {
  size_t position;
};

ssize_t memory_read(void* cookie, char* buffer, size_t count) {
  MemoryStream* s = static_cast<MemoryStream*>(cookie);
  if (s->position >= archive_size) return 0;
  if (count > archive_size - s->position) count = archive_size - s->position;
  memcpy(buffer, archive_bytes + s->position, count);
  s->position += count;
  return ssize_t(count);
}

// As on a file: any position from 0 up, the end included and beyond it.
int memory_seek(void* cookie, off64_t* offset, int origin) {
  MemoryStream* s = static_cast<MemoryStream*>(cookie);
  off64_t base = origin == SEEK_SET   ? 0
                 : origin == SEEK_CUR ? off64_t(s->position)
                                      : off64_t(archive_size);
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  s->position = size_t(base + *offset);
  *offset = off64_t(s->position);
  return 0;
}

int memory_close(void* cookie) {
  delete static_cast<MemoryStream*>(cookie);
  return 0;
}

}  // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
  if (strcmp(path, MEMORY_ARCHIVE_PATH) != 0) return __real_fopen(path, mode);
  cookie_io_functions_t io = {memory_read, nullptr, memory_seek, memory_close};
  return fopencookie(new MemoryStream{0}, mode, io);
}

extern "C" void* __wrap_malloc(size_t size) {
  if (size > largest_malloc) {
    errno = ENOMEM;
    return nullptr;
  }
  if (large_block && !large_lent && size > FIRST_LARGE_SIZE) {
    large_lent = true;
    large_size = size;
    ASAN_UNPOISON_MEMORY_REGION(large_block, size);
    return large_block;
  }
  return __real_malloc(size);
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (window_block && !window_lent && count == rar::WINDOW_SIZE && size == 1) {
    window_lent = true;
    ASAN_UNPOISON_MEMORY_REGION(window_block, rar::WINDOW_SIZE);
    // Nothing but the decompressor writes the block, and it knows how much
    // of it it left zero.
    const rar::UnpackState& u = rar::unpack_state();
    uint32_t zero_tail = u.window == window_block ? u.window_zero_tail : 0;
    memset(window_block, 0, rar::WINDOW_SIZE - zero_tail);
    return window_block;
  }
  return __real_calloc(count, size);
}

extern "C" void __wrap_free(void* block) {
  if (block && block == window_block) {
    window_lent = false;
    ASAN_POISON_MEMORY_REGION(window_block, rar::WINDOW_SIZE);
    return;
  }
  if (block && block == large_block) {
    if (!large_lent) {
      fprintf(stderr, "reader seams: the large block freed twice\n");
      abort();
    }
    large_lent = false;
    ASAN_POISON_MEMORY_REGION(large_block, large_size);
    return;
  }
  __real_free(block);
}

namespace fuzz {

void set_up_reader_seams() {
  window_block = static_cast<uint8_t*>(__real_calloc(rar::WINDOW_SIZE, 1));
  if (!window_block) abort();
  ASAN_POISON_MEMORY_REGION(window_block, rar::WINDOW_SIZE);
  rar::debug_log_skip_first_open();
  log_capture::discard();
  // Without the link options every request would fail to open its archive,
  // and the fuzzer would go on quietly testing nothing else.
  static const uint8_t probe[1] = {0};
  set_memory_archive(probe, sizeof probe);
  FILE* f = fopen(MEMORY_ARCHIVE_PATH, "rb");
  if (!f || fgetc(f) != 0 || fgetc(f) != EOF) abort();
  fclose(f);
}

void fail_mallocs_above(size_t size) {
  if (large_block && size > large_capacity) abort();
  largest_malloc = size;
  if (large_block || size <= FIRST_LARGE_SIZE) return;
  large_block = static_cast<uint8_t*>(__real_malloc(size));
  if (!large_block) abort();
  large_capacity = size;
  ASAN_POISON_MEMORY_REGION(large_block, size);
}

const char* memory_archive_path() { return MEMORY_ARCHIVE_PATH; }

void set_memory_archive(const uint8_t* bytes, size_t size) {
  archive_bytes = bytes;
  archive_size = size;
}

}  // namespace fuzz
