// make_skin on a disk's own artwork (PNG pictures made by the test, laid out
// where this build's disk puts its buttons and scroller): the pictures
// become 8-bit bitmaps of their own colours, the outline follows every
// non-black pixel across the whole width and holds the boxes the player
// draws in, the credits take the scroller's colour as their ground, and a
// broken artwork leaves no resource list behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/disk_layout.h"
#include "tests/rar/support/reader_support.h"
#include "tests/support/png_support.h"

namespace {

using namespace reader_test;
using disk_layout::BUTTONS;
using disk_layout::SCROLLER_WINDOW;
using skin_layout::Box;

constexpr uint32_t BLACK = 0x000000, GREY = 0x808080, NAVY = 0x102040, TEAL = 0x20A0A0;
constexpr int WIDTH = 381, HEIGHT = 463;

// Right and bottom are exclusive: a box from 5 to 20 holds x = 5 to 19.
bool in(const Box& b, int x, int y) {
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

// A grey panel reaching the picture's right edge, navy under the scroller
// window, a black pupil that the panel encloses in button 0, a teal island
// apart from the panel, black around it all.
uint32_t background(int x, int y) {
  // The panel's exclusive right edge is WIDTH, so it fills the last column, 380.
  const Box panel{30, 40, WIDTH, 300}, island{5, 400, 20, 420};
  const Box under_scroller{SCROLLER_WINDOW.left - 4, SCROLLER_WINDOW.top - 4,
                           SCROLLER_WINDOW.right + 4, SCROLLER_WINDOW.bottom + 4};
  // Four by four black pixels inside button 0. The artwork alone would leave them out of the
  // outline; only the button's box brings them in.
  const Box pupil{BUTTONS[0].left + 5, BUTTONS[0].top + 5, BUTTONS[0].left + 9, BUTTONS[0].top + 9};
  if (in(island, x, y)) return TEAL;
  // This comes before the scroller test, so navy shows only where the margin of 4 pixels around
  // the window lies on the panel.
  if (!in(panel, x, y) || in(pupil, x, y)) return BLACK;
  return in(under_scroller, x, y) ? NAVY : GREY;
}

// An uncompressed 8-bit BMP as 0xRRGGBB pixels, rows top-down.
struct Bitmap {
  int width = 0, height = 0, bits = 0, colours = 0;
  std::vector<uint32_t> palette, rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// A missing or short file gives an empty bitmap of width 0, and one that is not 8-bit gives its
// header and palette but no pixels. Callers therefore check the size or depth before they use
// at().
Bitmap read_bmp(const std::string& path) {
  Bytes b = read_file(path);
  Bitmap bmp;
  if (b.size() < 54) return bmp;
  auto le32 = [&](size_t at) {
    // The top byte is widened to unsigned before the shift, since a byte of 128 or more shifted by
    // 24 does not fit an int.
    return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  bmp.width = le32(18);
  bmp.height = le32(22);
  bmp.bits = b[28];
  bmp.colours = le32(46);
  for (int i = 0; i < bmp.colours; i++) {
    const uint8_t* e = &b[54 + 4 * i];  // blue, green, red, unused
    bmp.palette.push_back(uint32_t(e[2]) << 16 | e[1] << 8 | e[0]);
  }
  if (bmp.bits != 8) return bmp;
  // BMP rows are padded to a multiple of 4 bytes: a width of 17 takes 20 bytes, a width of 381
  // takes 384.
  size_t row_bytes = (static_cast<size_t>(bmp.width) + 3) / 4 * 4;
  for (int y = 0; y < bmp.height; y++) {
    // The file stores the bottom row first, so picture row y is file row height - 1 - y. The pixel
    // data starts at the offset held in bytes 10 to 13.
    for (int x = 0; x < bmp.width; x++)
      bmp.rgb.push_back(bmp.palette[b[le32(10) + row_bytes * (bmp.height - 1 - y) + x]]);
  }
  return bmp;
}

// The outline's rectangles painted into a mask of the window.
std::vector<bool> read_outline(const std::string& path) {
  // The rectangle count is at byte 8 and the rectangles start at byte 32, 16 bytes each: left,
  // top, right, bottom. Right and bottom are exclusive, as in Box, and overlapping rectangles
  // simply paint the same pixels twice.
  Bytes b = read_file(path);
  std::vector<bool> inside(static_cast<size_t>(WIDTH) * HEIGHT, false);
  auto le32 = [&](size_t at) {
    return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  for (int i = 0; i < le32(8); i++) {
    size_t at = 32 + 16 * static_cast<size_t>(i);
    for (int y = le32(at + 4); y < le32(at + 12); y++) {
      for (int x = le32(at); x < le32(at + 8); x++)
        inside[static_cast<size_t>(y) * WIDTH + x] = true;
    }
  }
  return inside;
}

class ArtworkSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ë makes the credits contain a letter outside ASCII.
    write_file(dir_.path("credits.txt"), bytes_of("# Bilder\n\nvon Zoë\n"));
    ASSERT_TRUE(png_test::write_png(dir_.path("bg.png"), WIDTH, HEIGHT, background));
    // The left highlight has two colours, split at x = 8, so a test can tell its left side from
    // its right and count its palette.
    ASSERT_TRUE(png_test::write_png(dir_.path("l.png"), 17, 19,
                                    [](int x, int) { return x < 8 ? 0xFFE040u : 0xE0C020u; }));
    ASSERT_TRUE(
        png_test::write_png(dir_.path("r.png"), 11, 16, [](int, int) { return 0xFF4030u; }));
  }
  // The exit status; standard error in `err`.
  int make_skin(const std::string& background_png) {
    // The arguments are the output folder, the credits, the background and the two highlights.
    // Single quotes keep a path with spaces in one piece for the shell. Each run truncates the err
    // file, so err holds the messages of the latest run only.
    std::string command = std::string(MAKE_SKIN) + " '" + dir_.root() + "' '" +
                          dir_.path("credits.txt") + "' '" + background_png + "' '" +
                          dir_.path("l.png") + "' '" + dir_.path("r.png") + "' 2>'" +
                          dir_.path("err") + "'";
    int raw = std::system(command.c_str());
    Bytes e = read_file(dir_.path("err"));
    err.assign(e.begin(), e.end());
    // A run ended by a signal gives -1, so a crash is not mistaken for the exit status 1 that the
    // broken artwork cases expect.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  TempDir dir_;
  std::string err;
};

TEST_F(ArtworkSkin, PicturesBecomeBitmapsOfTheirOwnColours) {
  ASSERT_EQ(make_skin(dir_.path("bg.png")), 0) << err;
  Bitmap bg = read_bmp(dir_.path("background.bmp"));
  ASSERT_EQ(bg.width, WIDTH);
  ASSERT_EQ(bg.height, HEIGHT);
  EXPECT_EQ(bg.bits, 8);
  // An exact count: a palette padded with unused entries would fail here.
  EXPECT_EQ(bg.colours, 4) << "black, grey, navy, teal";
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) ASSERT_EQ(bg.at(x, y), background(x, y)) << x << "," << y;
  }
  Bitmap lit0 = read_bmp(dir_.path("highlight0.bmp")), lit1 = read_bmp(dir_.path("highlight1.bmp"));
  EXPECT_EQ(lit0.width, 17);
  EXPECT_EQ(lit0.height, 19);
  EXPECT_EQ(lit0.colours, 2);
  // Fatal, because read_bmp leaves the pixels empty for any other depth and the at() calls below
  // would read past them.
  ASSERT_EQ(lit0.bits, 8);
  EXPECT_EQ(lit0.at(0, 0), 0xFFE040u);
  // The last pixel of the 17 by 19 picture; together with the first it shows that neither rows nor
  // columns are flipped or cut.
  EXPECT_EQ(lit0.at(16, 18), 0xE0C020u);
  EXPECT_EQ(lit1.width, 11);
  EXPECT_EQ(lit1.height, 16);
  EXPECT_TRUE(file_exists(dir_.path("resources.list")));
}

TEST_F(ArtworkSkin, OutlineHoldsTheArtworkAndTheBoxesAcrossTheWholeWidth) {
  ASSERT_EQ(make_skin(dir_.path("bg.png")), 0) << err;
  std::vector<bool> inside = read_outline(dir_.path("outline.rgn"));
  // The last two boxes are the highlight pictures placed at their buttons' upper left corners,
  // with the sizes SetUp gave them. They count separately because a picture may be larger than its
  // button.
  const Box boxes[] = {
      BUTTONS[0],
      BUTTONS[1],
      SCROLLER_WINDOW,
      {BUTTONS[0].left, BUTTONS[0].top, BUTTONS[0].left + 17, BUTTONS[0].top + 19},
      {BUTTONS[1].left, BUTTONS[1].top, BUTTONS[1].left + 11, BUTTONS[1].top + 16}};
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      bool in_a_box = false;
      for (const Box& b : boxes) in_a_box = in_a_box || in(b, x, y);
      // Checked in both directions: a pixel missing from the outline fails, and so does an extra
      // one. The pupil in button 0 is black but lies in a box, so it must be inside; black pixels
      // outside the boxes must not be.
      ASSERT_EQ(inside[static_cast<size_t>(y) * WIDTH + x], background(x, y) != BLACK || in_a_box)
          << x << "," << y;
    }
  }
  // Row 100 lies in the panel's rows 40 to 299, so its last pixel, x = 380, is grey and belongs to
  // the outline.
  EXPECT_TRUE(inside[static_cast<size_t>(100) * WIDTH + WIDTH - 1]) << "no robot's limit at 366";
}

TEST_F(ArtworkSkin, CreditsTakeTheScrollersGroundAndInkThatStandsOut) {
  ASSERT_EQ(make_skin(dir_.path("bg.png")), 0) << err;
  Bitmap strip = read_bmp(dir_.path("strip.bmp"));
  ASSERT_EQ(strip.width, disk_layout::SCROLLER_WIDTH);
  ASSERT_EQ(strip.bits, 8);
  EXPECT_EQ(strip.at(0, 0), NAVY) << "the ground is the background's colour under the scroller";
  int ink = 0, other = 0;
  for (uint32_t c : strip.rgb) {
    // Each comparison adds 0 or 1. White counts as ink, and what is neither white nor navy can
    // only come from something other than plain text on the ground.
    ink += c == 0xFFFFFF;
    other += c != 0xFFFFFF && c != NAVY;
  }
  EXPECT_GT(ink, 50) << "white on navy";
  EXPECT_GT(other, 0) << "the last picture keeps its colours";
}

TEST_F(ArtworkSkin, ABrokenArtworkLeavesNoResourceList) {
  // A good run first, so that a list exists. Its absence after the broken run then shows that the
  // old list was removed, not merely that no new one was written.
  ASSERT_EQ(make_skin(dir_.path("bg.png")), 0) << err;
  ASSERT_TRUE(file_exists(dir_.path("resources.list")));
  const struct {
    const char* what;
    int width, height;
    // A plain function pointer, so the table can hold both background and a lambda without
    // captures.
    uint32_t (*colour)(int, int);
    const char* says;
  } cases[] = {
      {"nothing under the scroller", WIDTH, HEIGHT, [](int, int) { return BLACK; },
       "is not on the artwork"},
      {"smaller than the layout", 100, 100, background, "reaches outside the background"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(png_test::write_png(dir_.path("broken.png"), c.width, c.height, c.colour));
    EXPECT_EQ(make_skin(dir_.path("broken.png")), 1);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(file_exists(dir_.path("resources.list")));
  }
  // The name ends in .png but the content does not match, so the refusal has to come from reading
  // the file.
  write_file(dir_.path("text.png"), bytes_of("not a picture"));
  EXPECT_EQ(make_skin(dir_.path("text.png")), 1);
  EXPECT_NE(err.find("text.png is not a picture libpng can read"), std::string::npos) << err;
}

}  // namespace
