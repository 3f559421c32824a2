// fuzz_archive.cpp - archive bytes into rar_get_member.
//
// Every input is written to a private file and asked for the member "b.txt",
// once without and once with the disk's password, so that both the plain and
// the decrypting read of each member are reached. Whatever the bytes, the
// reader must return, hold nothing afterwards, and hand back either null and
// 0 or a block of exactly the count it reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/member_extraction.h"

namespace {

const char WANTED_MEMBER[] = "b.txt";
const char PASSWORD[] = "pR42tQ";

std::string archive_path;

// Entries still go through the reader's formatting; only the file is spared.
void discard_log_entry(const char*, const char*, unsigned) {}

void extract(const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 12345;
  int ok = rar::rar_get_member(&bytes, &count, WANTED_MEMBER, archive_path.c_str(), password);
  if (!rar::extraction_is_idle()) abort();
  if (ok) {
    // Touch every byte: ASan reports a block shorter than the count.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum = uint8_t(sum + bytes[i]);
  } else if (bytes || count != 0) {
    abort();
  }
  free(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  archive_path = std::string(dir) + "/fuzz_archive_" + std::to_string(getpid()) + ".rar";
  rar::log_first_call = 0;
  rar::debug_log_set_sink(discard_log_entry);
  atexit([] { remove(archive_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(archive_path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  extract(nullptr);
  extract(PASSWORD);
  return 0;
}
