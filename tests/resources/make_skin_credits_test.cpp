// The credits strip as make_skin draws it from a disk's credits file: its
// height follows the text, Latin-1 letters get their marks, and a character
// without a glyph is a box and a warning.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/rar/support/reader_support.h"

namespace {

using namespace reader_test;

struct Strip {
  int status = -1;
  std::string warnings;
  int height = 0;
  Bytes pixels;  // the bitmap's pixel rows as stored
};

class CreditsStrip : public ::testing::Test {
 protected:
  Strip draw(const std::string& credits) {
    write_file(dir_.path("credits.txt"), bytes_of(credits));
    std::string command = std::string(MAKE_SKIN) + " '" + dir_.root() + "' '" +
                          dir_.path("credits.txt") + "' 2>'" + dir_.path("err") + "'";
    Strip s;
    int raw = std::system(command.c_str());
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    Bytes err = read_file(dir_.path("err"));
    s.warnings.assign(err.begin(), err.end());
    Bytes bmp = read_file(dir_.path("strip.bmp"));
    if (bmp.size() < 54) return s;
    auto le32 = [&](size_t at) {
      return int32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24);
    };
    s.height = le32(22);
    s.pixels.assign(bmp.begin() + le32(10), bmp.end());
    return s;
  }
  TempDir dir_;
};

std::string cards(int count) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += "# Card " + std::to_string(i) + "\nwith a line long enough to wrap twice over\n\n";
  return text;
}

TEST_F(CreditsStrip, HeightFollowsTheTextInWholeHundreds) {
  const struct {
    int cards;
    int height;
  } cases[] = {
      // A card is 52 rows (a bold line, 2 rows, four wrapped lines) and 81
      // of cream; 6 rows above the first, the last picture's 69 below.
      {1, 300},    // 6 + 52 + 81 + 69 = 208
      {5, 800},    // 6 + 5 * 133 + 69 = 740
      {40, 5400},  // 6 + 40 * 133 + 69 = 5395
  };
  for (const auto& c : cases) {
    Strip s = draw(cards(c.cards));
    EXPECT_EQ(s.status, 0) << s.warnings;
    EXPECT_EQ(s.warnings, "");
    EXPECT_EQ(s.height, c.height) << c.cards << " cards";
  }
}

TEST_F(CreditsStrip, LatinOneLettersCarryTheirMarks) {
  Strip plain = draw("# AEIOU aeiou\nNnCcYy\n");
  for (const char* marked : {"# ÀÉÎÕÜ àéîõü\nÑñÇçÝý\n", "# ÁÈÏÔÛ âëìöù\nNnCcYy\n"}) {
    Strip s = draw(marked);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.warnings, "") << marked;
    EXPECT_EQ(s.height, plain.height);
    EXPECT_NE(s.pixels, plain.pixels) << marked << " drawn without its marks";
  }
  // Letters the font spells out, and the non-breaking space.
  Strip spelled = draw("# Æ ß Þ ©\n");
  EXPECT_EQ(spelled.warnings, "");
  EXPECT_EQ(spelled.pixels, draw("# AE ss Th (c)\n").pixels);
}

TEST_F(CreditsStrip, ACharacterWithoutAGlyphIsABoxAndAWarning) {
  Strip s = draw("# Credits\n\nmusic by Ada\nmade with \xE2\x99\xA5 @ home\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.warnings,
            "make_skin: credits line 4: U+2665 has no glyph; drawn as a box\n"
            "make_skin: credits line 4: U+0040 has no glyph; drawn as a box\n");
  EXPECT_NE(s.pixels, draw("# Credits\n\nmusic by Ada\nmade with   home\n").pixels);
  EXPECT_EQ(draw("# x\n").status, 0);
}

}  // namespace
