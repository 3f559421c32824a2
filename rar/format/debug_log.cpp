/*
 * Logs through static state that all these functions share, holding no file handle between calls.
 * debug_log_open notes the start time and path and turns logging on; debug_log_write reopens that
 * path for each entry. A sink, when set, takes entries first, even while logging is off.
 */
#include "rar/format/debug_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "rar/format/format_testing.h"

namespace rar {
inline namespace format {

static bool log_first_call = true;
static int log_enabled = 0;
static uint32_t log_start_ms;
static char log_path[256];
static DebugLogSink log_sink = nullptr;

static const char LOG_BANNER[] =
    "Debug log of Zarvik's RIVAzedOvo\n"
    "~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n";

// The millisecond tick count since some fixed point, wrapping at 2^32 like
// GetTickCount.
static uint32_t system_clock_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds widen to 64 bits before multiplying, so only the final cast wraps; 5 s and 250000000
  // ns give 5250.
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

static uint32_t (*clock_ms)() = system_clock_ms;

static FILE* open_log_file(const char* path, bool create_empty) {
#ifdef _WIN32
  return fopen(path, create_empty ? "w" : "at");
#else
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (create_empty ? O_TRUNC : O_APPEND);
  int fd = open(path, flags, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, create_empty ? "w" : "a");
  // A failed fdopen leaves the descriptor with the caller; after success, fclose releases it.
  if (!file) close(fd);
  return file;
#endif
}

static const char* base_name(const char* path) {
  const char* name = path;
  // Either separator counts, so "src/a\b.cpp" gives "b.cpp"; the result points into the argument.
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void debug_log_open(const char* path) {
  log_start_ms = clock_ms();
  // At most 255 characters pass, leaving room for the terminator strcpy writes.
  if (strlen(path) >= sizeof log_path) return;
  strcpy(log_path, path);
  FILE* file = open_log_file(log_path, true);
  if (!file) return;
  log_enabled = 1;
  fputs(LOG_BANNER, file);
  fprintf(file, "(executable compiled on %s at %s)\n\n", __DATE__, __TIME__);
  fclose(file);
}

void debug_log_write(const char* message, const char* source_file, unsigned line) {
  if (log_sink) {
    log_sink(message, base_name(source_file), line);
    return;
  }
  if (!log_enabled) return;
  FILE* file = open_log_file(log_path, false);
  if (!file) return;
  // Unsigned subtraction survives a wrap: start 0xFFFFFF00 and now 0x100 give 512.
  uint32_t elapsed = clock_ms() - log_start_ms;
  fprintf(file, " %8u ms (line %u in %s):\n              - %s\n", unsigned(elapsed), line,
          base_name(source_file), message);
  fclose(file);
}

void debug_log_set_sink(DebugLogSink sink) { log_sink = sink; }  // format_testing.h

bool debug_log_first_request() {
  // The flag is read before it is cleared, so later calls return false until a reset.
  bool first = log_first_call;
  log_first_call = false;
  return first;
}

void debug_log_skip_first_open() { log_first_call = false; }

void debug_log_reset_for_tests() {
  log_first_call = true;
  log_enabled = 0;
  log_sink = nullptr;
  log_path[0] = 0;
}

void debug_log_set_clock_for_tests(uint32_t (*clock)()) {
  clock_ms = clock ? clock : system_clock_ms;
}

}  // namespace format
}  // namespace rar
