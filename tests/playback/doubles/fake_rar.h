// fake_rar.h - an archive reader for tests: members live in memory, every
// request is logged, and one request can be held inside the reader until
// the test lets it go (to line up threads without timing).
#ifndef TESTS_PLAYBACK_DOUBLES_FAKE_RAR_H
#define TESTS_PLAYBACK_DOUBLES_FAKE_RAR_H

#include <string>
#include <vector>

namespace fake_rar {

void reset();
// Puts a member into the archive.
void put(const std::string& name, const std::string& bytes);
// Every request: "<member>|<archive path>|<password>".
std::vector<std::string> requests();

// The next request waits inside the reader: wait_until_held returns once it
// is there, release lets it go on.
void hold_next_request();
void wait_until_held();
void release();

}  // namespace fake_rar

#endif
