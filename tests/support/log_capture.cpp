// log_capture.cpp - the reader's log entries kept in memory.
#include "tests/support/log_capture.h"

#include "rar/format/format_testing.h"

namespace log_capture {

static std::vector<std::string> captured;

// Copies the text into a string, so the entry outlives the caller's buffer.
static void keep_entry(const char* message, const char*, unsigned) { captured.push_back(message); }

static void drop_entry(const char*, const char*, unsigned) {}

void start() {
  captured.clear();
  rar::debug_log_set_sink(keep_entry);
}

void stop() { rar::debug_log_set_sink(nullptr); }

const std::vector<std::string>& messages() { return captured; }

// Needs a real sink that does nothing, since null is what stop() passes to restore the file.
void discard() { rar::debug_log_set_sink(drop_entry); }

}  // namespace log_capture
