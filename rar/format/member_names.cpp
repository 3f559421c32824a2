#include "rar/format/member_names.h"

#include <cstring>

namespace rar {
inline namespace format {

// A name as the rule compares it: cut to room - 1 bytes, "\" and "/" as "_",
// a..z upper-cased (and nothing else: the rule is older than any code page).
static void normalise_name(char* copy, const char* name, size_t room) {
  strncpy(copy, name, room - 1);
  copy[room - 1] = 0;
  for (char* p = copy; *p; p++) {
    if (*p == '\\' || *p == '/') *p = '_';
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  }
}

int compare_member_names(const char* wanted, const char* found) {
  char a[512], b[512];
  normalise_name(a, wanted, sizeof a);
  normalise_name(b, found, sizeof b);
  return strcmp(a, b);  // compares as unsigned char
}

}  // namespace format
}  // namespace rar
