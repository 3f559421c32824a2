// debug_log.h - the archive reader's log: why an extraction failed.
#ifndef MUSICDISK_RAR_DEBUG_LOG_H
#define MUSICDISK_RAR_DEBUG_LOG_H

namespace rar {

// Creates (empties) the log at `path` and writes its banner. When the file
// cannot be created, logging stays off for the rest of the run.
void debug_log_open(const char* path);

// Appends one entry; the message never carries a password.
void debug_log_write(const char* message, const char* source_file, unsigned line);

}  // namespace rar

#endif
