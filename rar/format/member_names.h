// member_names.h - when two member names are the same name.
//
// The reader finds a requested member by this rule, and the writer refuses
// two members it would take as one; extraction uses it to match the names a
// user asks for.
#ifndef RAR_FORMAT_MEMBER_NAMES_H
#define RAR_FORMAT_MEMBER_NAMES_H

namespace rar {
inline namespace format {

// Names are equal when they match after "\" and "/" become "_" and a..z are
// upper-cased; bytes of 0x80 and above compare as they are. Returns <0, 0, >0.
// Only the first 511 bytes of each name count (names hold 259 at most).
int compare_member_names(const char* wanted, const char* found);

}  // namespace format
}  // namespace rar

#endif
