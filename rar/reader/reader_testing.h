// reader_testing.h - a hook for tests of the reader. Not used by the
// program itself.
#ifndef RAR_READER_READER_TESTING_H
#define RAR_READER_READER_TESTING_H

namespace rar {
inline namespace reader {

// True when no extraction holds anything: archive closed, window and member
// buffer released, password copy all zero; so between calls.
bool extraction_is_idle();

}  // namespace reader
}  // namespace rar

#endif
