// log_capture.h - the archive reader's log entries in memory, for tests,
// fuzz harnesses and benchmarks that drive the reader.
//
// The reader sends its entries to one sink at a time (debug_log_set_sink), so
// one capture at a time: a capture takes the sink over from its start to its
// stop, and the entries it holds stay readable until the next start.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H
#define TESTS_SUPPORT_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace log_capture {

// Clears what was captured and sends the reader's entries here.
void start();
// Gives the reader its file back; the captured messages stay.
void stop();
// The messages captured since the last start, in order.
const std::vector<std::string>& messages();

// Sends the reader's entries nowhere: they still go through the reader's
// formatting, only no file is written.
void discard();

}  // namespace log_capture

#endif
