// The name-equality rule: which names the reader takes as one.
#include "rar/format/member_names.h"

#include <gtest/gtest.h>

using rar::compare_member_names;

TEST(MemberNames, CompareCaseBlindWithSeparatorsAlike) {
  struct {
    const char* wanted;
    const char* found;
    bool equal;
  } cases[] = {
      {"Music\\Track.ogg", "music/track.OGG", true},
      {"MUSIC_TRACK.OGG", "music/track.ogg", true},
      {"a/b\\c_d", "A_B_C/D", true},
      {"", "", true},
      {"track.ogg", "track.og", false},
      {"track.ogg", "track.ogh", false},
      {"caf\xE9", "CAF\xC9", false},  // only a..z change case
      {"caf\xE9", "CAF\xE9", true},
      {"a", "a ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_member_names(c.wanted, c.found) == 0, c.equal)
        << c.wanted << " vs " << c.found;
  EXPECT_LT(compare_member_names("A", "\xC1"), 0);  // bytes compare unsigned
}
