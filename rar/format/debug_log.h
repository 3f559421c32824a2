// debug_log.h - the archive reader's log: why an extraction failed.
//
// A plain text file, created (emptied) once per run at the first extraction
// request and then appended to, one open-write-close per entry, so the file on
// disk is complete at every moment. Each entry carries the milliseconds since
// the open (32-bit, right across the counter's wrap), the base name of the
// source file that wrote it, the line, and the message.
//
// On POSIX the file is opened without following a symbolic link and created
// with mode 0600, as its built-in place is a world-writable folder.
#ifndef RAR_FORMAT_DEBUG_LOG_H
#define RAR_FORMAT_DEBUG_LOG_H

#include <cstdint>

namespace rar {
inline namespace format {

// Where rar_get_member opens the log on the first request of a run.
#ifdef _WIN32
constexpr const char DEBUG_LOG_PATH[] = "C:\\temp\\debug_unrar.txt";
#else
constexpr const char DEBUG_LOG_PATH[] = "/tmp/debug_unrar.txt";
#endif

// True once in a run, at the first call: the extraction driver asks at each
// request and opens the log at DEBUG_LOG_PATH then.
bool debug_log_first_request();
// Makes debug_log_first_request false from now on: for a tool or test
// that keeps its own log, or none, so that the built-in path is never opened.
void debug_log_skip_first_open();

// Creates (empties) the log at `path` (under 256 bytes) and writes its banner.
// When the file cannot be created, logging stays off for the rest of the run.
void debug_log_open(const char* path);

// Appends one entry; the message never carries a password. `source_file` may
// be __FILE__: only its base name is written.
void debug_log_write(const char* message, const char* source_file, unsigned line);

}  // namespace format
}  // namespace rar

#endif
