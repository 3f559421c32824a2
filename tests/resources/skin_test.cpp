// The embedded skin: sizes, depths and palettes of the bitmaps, the pictures'
// relations (cream bubble, eyes under the buttons, lit eyes), the credits
// strip, and the outline region's layout and coverage.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "resources/resource_table.h"
#include "resources/skin_layout.h"

namespace {

constexpr uint32_t BLACK = 0x000000, CREAM = 0xF4ECD8;

using skin_layout::Box;
using skin_layout::SCROLLER_WINDOW;
constexpr Box BUTTON0 = skin_layout::BUTTONS[0], BUTTON1 = skin_layout::BUTTONS[1];
constexpr Box HIGHLIGHT0 = skin_layout::HIGHLIGHTS[0], HIGHLIGHT1 = skin_layout::HIGHLIGHTS[1];

// Searches the table from the front and returns the first match. With a type_name, only entries
// stored under that name count and type_id is ignored; with null, only entries without a name
// count, compared by type_id. That keeps a named type from matching a numbered one by chance.
const resources::Entry* find(unsigned id, unsigned type_id, const char* type_name) {
  for (unsigned i = 0; i < resources::table_count; i++) {
    const resources::Entry& e = resources::table[i];
    bool type_matches = type_name ? e.type_name && std::strcmp(e.type_name, type_name) == 0
                                  : !e.type_name && e.type_id == type_id;
    if (e.id == id && type_matches) return &e;
  }
  // Null when nothing matches.
  return nullptr;
}

using byte_order::load_le16;
using byte_order::load_le32;

// A decoded bitmap: SDL's loader, flattened to 0xRRGGBB per pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  // No bounds check: x and y must lie inside the picture, so tests assert the width before they
  // read pixels.
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// A missing entry or a bitmap SDL cannot load gives an empty Picture with width 0. The width
// assertions in the tests turn that into a failure before at() indexes an empty vector.
Picture decode(unsigned id) {
  const resources::Entry* e = find(id, resources::TYPE_BITMAP, nullptr);
  Picture picture;
  if (!e) return picture;
  // The final 1 makes SDL close the memory stream itself, also when loading fails, so only the
  // surfaces need freeing here.
  SDL_Surface* loaded = SDL_LoadBMP_RW(SDL_RWFromConstMem(e->bytes, static_cast<int>(e->size)), 1);
  if (!loaded) return picture;
  // The conversion resolves palette indices, so 4-bit and 8-bit bitmaps both end up as one 32-bit
  // value per pixel.
  SDL_Surface* flat = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  picture.width = flat->w;
  picture.height = flat->h;
  for (int y = 0; y < flat->h; y++) {
    // Rows are stepped by pitch, which is in bytes and may exceed width * 4.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(flat->pixels) + y * flat->pitch);
    // RGB888 leaves the top byte unused; masking it off lets pixels be compared directly with
    // BLACK and CREAM.
    for (int x = 0; x < flat->w; x++) picture.rgb.push_back(row[x] & 0xFFFFFF);
  }
  SDL_FreeSurface(flat);
  return picture;
}

int red(uint32_t c) { return c >> 16; }
int green(uint32_t c) { return (c >> 8) & 0xFF; }
int blue(uint32_t c) { return c & 0xFF; }
// Yellow and red are told apart by green against 60% of red, in whole numbers. For 0xC0A020, green
// 160 * 10 = 1600 exceeds red 192 * 6 = 1152, so it is yellowish. No colour passes both tests, and
// CREAM passes neither because its blue is 216.
bool yellowish(uint32_t c) { return red(c) > 140 && green(c) * 10 > red(c) * 6 && blue(c) < 130; }
bool reddish(uint32_t c) { return red(c) > 110 && green(c) * 10 < red(c) * 6 && blue(c) < 130; }

// Right and bottom are exclusive, and each passing pixel adds 1. The box must lie within the
// picture.
int count_in(const Picture& p, const Box& b, bool (*test)(uint32_t)) {
  int n = 0;
  for (int y = b.top; y < b.bottom; y++) {
    for (int x = b.left; x < b.right; x++) n += test(p.at(x, y));
  }
  return n;
}

TEST(Skin, BitmapsAreUncompressedBottomUpPalettized) {
  struct Case {
    unsigned id;
    int width, height, bits, colours;
  } cases[] = {
      {102, 381, 463, 8, 30}, {107, 17, 19, 4, 13}, {106, 11, 16, 8, 32}, {108, 60, 1800, 8, 4}};
  for (const Case& c : cases) {
    const resources::Entry* e = find(c.id, resources::TYPE_BITMAP, nullptr);
    ASSERT_NE(e, nullptr) << c.id;
    ASSERT_GE(e->size, 54u);
    const unsigned char* b = e->bytes;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(load_le32(b + 2), e->size);
    EXPECT_EQ(load_le32(b + 14), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(static_cast<int>(load_le32(b + 18)), c.width) << c.id;
    EXPECT_EQ(static_cast<int>(load_le32(b + 22)), c.height)
        << c.id << ": positive height, bottom-up";
    EXPECT_EQ(load_le16(b + 28), c.bits) << c.id;
    EXPECT_EQ(load_le32(b + 30), 0u) << c.id << ": BI_RGB";
    EXPECT_EQ(static_cast<int>(load_le32(b + 46)), c.colours) << c.id;
    // BMP rows are padded to whole 32-bit words. Bitmap 107 has 17 pixels of 4 bits: 68 bits, (68
    // + 31) / 32 = 3 words, 12 bytes a row.
    uint32_t row_bytes = ((static_cast<uint32_t>(c.width) * c.bits + 31) / 32) * 4;
    // Pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per palette
    // colour: 54 + 4 * 30 = 174 for bitmap 102.
    EXPECT_EQ(load_le32(b + 10), 54u + 4u * c.colours);
    EXPECT_EQ(e->size, load_le32(b + 10) + row_bytes * c.height) << c.id;
    Picture decoded = decode(c.id);
    EXPECT_EQ(decoded.width, c.width) << c.id << ": SDL decodes it";
  }
}

TEST(Skin, BubbleIsCreamUnderTheScrollerWindow) {
  Picture background = decode(102);
  ASSERT_EQ(background.width, 381);
  for (int y = SCROLLER_WINDOW.top; y < SCROLLER_WINDOW.bottom; y++) {
    for (int x = SCROLLER_WINDOW.left; x < SCROLLER_WINDOW.right; x++) {
      ASSERT_EQ(background.at(x, y), CREAM) << x << "," << y;
    }
  }
}

TEST(Skin, YellowEyeUnderButtonZeroRedEyeUnderButtonOne) {
  Picture background = decode(102);
  ASSERT_EQ(background.width, 381);
  EXPECT_GT(count_in(background, BUTTON0, yellowish), 100);
  // The zero counts pin each eye to its own button; swapped boxes would fail here.
  EXPECT_EQ(count_in(background, BUTTON0, reddish), 0);
  EXPECT_GT(count_in(background, BUTTON1, reddish), 60);
  EXPECT_EQ(count_in(background, BUTTON1, yellowish), 0);
}

// The lit eyes differ from the unlit ones, are brighter, and carry arrows:
// two left-pointing chevrons in the yellow eye, one right-pointing in the red.
TEST(Skin, HighlightsLightTheEyesAndCarryArrows) {
  Picture background = decode(102), lit0 = decode(107), lit1 = decode(106);
  ASSERT_EQ(lit0.width, 17);
  ASSERT_EQ(lit1.width, 11);
  // The box is in background coordinates, and ox, oy is where the picture's top-left corner sits
  // on the background. With ox 134, the eye's column 138 reads column 4 of the lit picture; the
  // background itself passes 0, 0.
  auto brightness = [](const Picture& p, int ox, int oy, const Box& b) {
    long sum = 0;
    for (int y = b.top; y < b.bottom; y++) {
      for (int x = b.left; x < b.right; x++)
        sum += red(p.at(x - ox, y - oy)) + green(p.at(x - ox, y - oy));
    }
    return sum;
  };
  Box eye0 = {138, 64, 147, 73}, eye1 = {178, 66, 183, 74};
  EXPECT_GT(brightness(lit0, 134, 59, eye0), brightness(background, 0, 0, eye0));
  EXPECT_GT(brightness(lit1, 175, 62, eye1), brightness(background, 0, 0, eye1));
  // Along the eye's middle row, count dark strokes crossing it.
  auto strokes = [](const Picture& p, int row, bool (*ink)(uint32_t)) {
    int count = 0;
    bool inside = false;
    // The three outermost columns on each side are skipped, so ink there does not count as a
    // stroke.
    for (int x = 3; x < p.width - 3; x++) {
      bool dark = ink(p.at(x, row));
      // Only the step from clear to ink counts, so a stroke several pixels wide adds 1: clear,
      // ink, ink, clear, ink gives 2.
      count += dark && !inside;
      inside = dark;
    }
    return count;
  };
  // Rows are the lit picture's own: 68 - 59 - 3 = 6, where 59 is its top on the background.
  EXPECT_EQ(strokes(lit0, 68 - 59 - 3, [](uint32_t c) { return red(c) < 128 && !yellowish(c); }),
            2);
  // In this eye ink means blue above 200, so the stroke counted is not a dark one. The row is 70 -
  // 62 - 3 = 5.
  EXPECT_EQ(strokes(lit1, 70 - 62 - 3, [](uint32_t c) { return blue(c) > 200; }), 1);
}

TEST(Skin, StripIsBlackTextOnCreamWithAMargin) {
  Picture strip = decode(108);
  ASSERT_EQ(strip.height, 1800);
  int ink = 0, other = 0;
  for (int y = 0; y < strip.height; y++) {
    EXPECT_EQ(strip.at(0, y), CREAM) << y;
    EXPECT_EQ(strip.at(59, y), CREAM) << y;
    for (int x = 0; x < strip.width; x++) {
      ink += strip.at(x, y) == BLACK;
      other += strip.at(x, y) != BLACK && strip.at(x, y) != CREAM;
    }
  }
  EXPECT_GT(ink, 3000) << "credits text";
  EXPECT_GT(other, 0) << "the drawing at the end";
  // The scroller's first picture is empty cream: text starts below row 0 and
  // the last 69 rows (its final picture) hold the ending drawing.
  int ending_colours = 0;
  // Rows 1731 to 1799. Black pixels are left out of the count, so text running on to the end could
  // not satisfy it.
  for (int y = 1800 - 69; y < 1800; y++) {
    for (int x = 0; x < 60; x++)
      ending_colours += strip.at(x, y) != BLACK && strip.at(x, y) != CREAM;
  }
  EXPECT_GT(ending_colours, 100);
}

struct Rect {
  int32_t left, top, right, bottom;
};

std::vector<Rect> region_rects(const resources::Entry& e) {
  // The rectangle count is at offset 8 and the rectangles start at offset 32. The count is taken
  // as the header gives it; RegionBlockLayout is the test that compares it with the entry's size.
  std::vector<Rect> rects(load_le32(e.bytes + 8));
  // A raw copy, so Rect must stay four 32-bit integers in stored order, and the host must be
  // little-endian like the data.
  std::memcpy(rects.data(), e.bytes + 32, rects.size() * sizeof(Rect));
  return rects;
}

bool region_holds(const std::vector<Rect>& rects, int x, int y) {
  for (const Rect& r : rects) {
    // Right and bottom are exclusive, as in Windows regions: a rectangle from 0 to 5 holds x = 4
    // but not x = 5.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

TEST(Skin, RegionBlockLayout) {
  const resources::Entry* e = find(104, 0, "BINARY");
  ASSERT_NE(e, nullptr);
  ASSERT_GE(e->size, 32u);
  // The block is laid out as a Windows RGNDATAHEADER: its own size 32, type 1 for rectangles, the
  // count, the rectangles' size in bytes, then the bounding box.
  uint32_t count = load_le32(e->bytes + 8);
  EXPECT_EQ(load_le32(e->bytes), 32u);
  EXPECT_EQ(load_le32(e->bytes + 4), 1u);
  EXPECT_EQ(load_le32(e->bytes + 12), count * 16);
  EXPECT_EQ(e->size, 32 + count * 16);
  std::vector<Rect> rects = region_rects(*e);
  ASSERT_FALSE(rects.empty());
  // Starts from a real rectangle; starting from zeros would pull left and top down to 0.
  Rect bound = rects[0];
  for (const Rect& r : rects) {
    bound = {std::min(bound.left, r.left), std::min(bound.top, r.top),
             std::max(bound.right, r.right), std::max(bound.bottom, r.bottom)};
  }
  EXPECT_EQ(static_cast<int32_t>(load_le32(e->bytes + 16)), bound.left);
  EXPECT_EQ(static_cast<int32_t>(load_le32(e->bytes + 20)), bound.top);
  EXPECT_EQ(static_cast<int32_t>(load_le32(e->bytes + 24)), 366) << "ends at x = 366";
  EXPECT_EQ(static_cast<int32_t>(load_le32(e->bytes + 28)), bound.bottom);
  EXPECT_EQ(bound.right, 366);
}

// Sorted by top, then left; a band is a run of equal top and bottom; bands
// do not overlap each other, rectangles in a band do not touch.
TEST(Skin, RegionIsInBandOrderWithoutOverlaps) {
  std::vector<Rect> rects = region_rects(*find(104, 0, "BINARY"));
  for (size_t i = 1; i < rects.size(); i++) {
    const Rect& a = rects[i - 1];
    const Rect& b = rects[i];
    ASSERT_LT(b.left, b.right);
    ASSERT_LT(b.top, b.bottom);
    if (a.top == b.top) {
      EXPECT_EQ(a.bottom, b.bottom) << i << ": one band, one height";
      // Strictly less: rectangles meeting at an edge, such as 0 to 5 and 5 to 9, should have been
      // one. Checking neighbours is enough, since order carries along the band.
      EXPECT_LT(a.right, b.left) << i << ": sorted, apart";
    } else {
      // Bands may touch, so equality passes here.
      EXPECT_LE(a.bottom, b.top) << i << ": next band below";
    }
  }
}

TEST(Skin, RegionIsTheSilhouetteWithButtonsHighlightsAndScroller) {
  Picture background = decode(102);
  ASSERT_EQ(background.width, 381);
  std::vector<Rect> rects = region_rects(*find(104, 0, "BINARY"));
  int visible_black = 0;
  for (int y = 0; y < 463; y++) {
    for (int x = 0; x < 381; x++) {
      bool inside = region_holds(rects, x, y);
      if (!inside) {
        // Nothing but black may be cut away. The reverse is looser: black pixels inside the region
        // are tallied and limited below.
        ASSERT_EQ(background.at(x, y), BLACK) << "outside the region at " << x << "," << y;
      }
      // The region stops 15 columns short of the 381-pixel picture, so those columns must also be
      // black by the check above.
      if (x >= 366) {
        ASSERT_FALSE(inside) << x << "," << y;
      }
      visible_black += inside && background.at(x, y) == BLACK;
    }
  }
  // Each pixel is tested, because an outline drawn round the picture alone could leave holes or
  // clipped corners in these boxes.
  for (const Box& b : {BUTTON0, BUTTON1, HIGHLIGHT0, HIGHLIGHT1, SCROLLER_WINDOW}) {
    for (int y = b.top; y < b.bottom; y++) {
      for (int x = b.left; x < b.right; x++)
        ASSERT_TRUE(region_holds(rects, x, y)) << x << "," << y;
    }
  }
  EXPECT_LT(visible_black, 400) << "the outline hugs the picture";
  // Plenty of robot to grab: a big block of the body is inside and off the buttons.
  for (int y = 250; y < 320; y++) {
    for (int x = 150; x < 290; x++) ASSERT_TRUE(region_holds(rects, x, y));
  }
}

}  // namespace
