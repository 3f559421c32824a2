// reader_testing.h - hooks for tests of the reader. Not used by the
// program itself.
#ifndef RAR_READER_READER_TESTING_H
#define RAR_READER_READER_TESTING_H

namespace rar {
inline namespace reader {

// True when no extraction holds anything: archive closed, window and member
// buffer released, password copy all zero; so between calls.
bool extraction_is_idle();

// When encrypted members are decrypted ahead on a second thread
// (decrypt_ahead.h): as the program does it, never, or for every compressed
// encrypted member whatever its size and the number of processors.
enum class DecryptAhead { WHEN_WORTH_IT, NEVER, ALWAYS };
void decrypt_ahead_for_tests(DecryptAhead when);

}  // namespace reader
}  // namespace rar

#endif
