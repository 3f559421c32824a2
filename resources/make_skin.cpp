// make_skin - draws the player's skin and derives the window outline from it.
//
//   make_skin OUTPUT_DIR CREDITS.txt [BACKGROUND.png HIGHLIGHT0.png HIGHLIGHT1.png]
//
// Writes background.bmp, highlight0.bmp, highlight1.bmp, strip.bmp and
// outline.rgn (RGNDATA bytes), and last resources.list, which gives each file
// its resource number from skin_layout.h for embed_resources; the list is
// removed first, so that a run that fails leaves none. Without pictures the
// robot is drawn from the shapes below; with them, a disk's artwork
// (artwork.h) becomes the background and the highlights, where
// disk_layout.h puts its buttons and scroller. The credits strip is drawn
// from the texts, so the output is the same on every run. Bitmaps are
// uncompressed bottom-up palettized BMPs.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "resources/artwork.h"
#include "resources/disk_layout.h"
#include "resources/skin_font.h"
#include "resources/skin_layout.h"

namespace {

// ---- Colours --------------------------------------------------------------

struct Rgb {
  uint8_t red, green, blue;
};

enum Colour : uint8_t {
  BLACK,
  CREAM,
  BUBBLE_EDGE,
  BUBBLE_SHADE,
  OUTLINE,
  STEEL_DARK,
  STEEL_SHADE,
  STEEL,
  STEEL_LIGHT,
  STEEL_SHINE,
  RUBBER,
  RUBBER_LIGHT,
  GOLD,
  GOLD_LIGHT,
  SHADOW,
  YELLOW_DARK,
  YELLOW,
  YELLOW_LIGHT,
  RED_DARK,
  RED,
  RED_LIGHT,
  WHITE,
  PINK,
  TEAL,
  TEAL_LIGHT,
  ORANGE,
  ORANGE_DARK,
  SKY,
  SCREEN,
  SCREEN_GLOW,
  // only in the lit eyes
  YELLOW_GLOW,
  YELLOW_LIT,
  ARROW_BROWN,
  RED_GLOW,
  RED_LIT,
  COLOUR_COUNT
};

const Rgb PALETTE[COLOUR_COUNT] = {
    {0, 0, 0},       {244, 236, 216}, {72, 62, 52},    {222, 210, 186}, {24, 30, 44},
    {44, 60, 86},    {74, 100, 136},  {110, 142, 178}, {152, 182, 212}, {206, 224, 242},
    {54, 54, 66},    {94, 94, 110},   {196, 164, 64},  {240, 214, 120}, {34, 34, 42},
    {156, 112, 12},  {222, 182, 34},  {250, 222, 96},  {124, 22, 24},   {202, 42, 40},
    {246, 104, 92},  {255, 255, 255}, {240, 96, 124},  {40, 170, 160},  {124, 222, 204},
    {232, 124, 42},  {160, 72, 20},   {120, 190, 240}, {18, 58, 34},    {70, 210, 100},
    {255, 246, 160}, {255, 232, 60},  {96, 52, 0},     {255, 176, 156}, {255, 64, 52},
};

// ---- Layout fixed by the player -------------------------------------------

using namespace skin_layout;

// ---- Canvas and shapes ----------------------------------------------------

// A picture of palette indices: the robot's Colour values into PALETTE, or
// an artwork's own colours.
struct Canvas {
  int width, height;
  std::vector<uint8_t> pixels;  // palette index per pixel, rows top-down
  std::vector<Rgb> palette;     // at most 256 colours

  Canvas(int w, int h, Colour ground)
      : width(w),
        height(h),
        pixels(static_cast<size_t>(w) * h, ground),
        palette(PALETTE, PALETTE + COLOUR_COUNT) {}
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool black(size_t i) const {
    const Rgb& c = palette[pixels[i]];
    return c.red == 0 && c.green == 0 && c.blue == 0;
  }
  void set(int x, int y, Colour c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = c;
  }
};

// Paints every pixel in the box whose centre lies inside the shape.
template <typename Inside>
void fill(Canvas& canvas, double left, double top, double right, double bottom, Colour c,
          Inside inside) {
  for (int y = static_cast<int>(std::floor(top)); y <= static_cast<int>(std::ceil(bottom)); y++) {
    for (int x = static_cast<int>(std::floor(left)); x <= static_cast<int>(std::ceil(right)); x++) {
      if (inside(x + 0.5, y + 0.5)) canvas.set(x, y, c);
    }
  }
}

void fill_box(Canvas& canvas, double l, double t, double r, double b, Colour c) {
  fill(canvas, l, t, r, b, c,
       [&](double x, double y) { return x >= l && x < r && y >= t && y < b; });
}

void fill_ellipse(Canvas& canvas, double cx, double cy, double rx, double ry, Colour c) {
  fill(canvas, cx - rx, cy - ry, cx + rx, cy + ry, c, [&](double x, double y) {
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  });
}

void fill_circle(Canvas& canvas, double cx, double cy, double r, Colour c) {
  fill_ellipse(canvas, cx, cy, r, r, c);
}

void fill_round_box(Canvas& canvas, double l, double t, double r, double b, double radius,
                    Colour c) {
  fill(canvas, l, t, r, b, c, [&](double x, double y) {
    if (x < l || x >= r || y < t || y >= b) return false;
    double dx = x < l + radius ? l + radius - x : (x > r - radius ? x - (r - radius) : 0);
    double dy = y < t + radius ? t + radius - y : (y > b - radius ? y - (b - radius) : 0);
    return dx * dx + dy * dy <= radius * radius;
  });
}

// A line with round ends: every point within `radius` of the segment.
void fill_capsule(Canvas& canvas, double x0, double y0, double x1, double y1, double radius,
                  Colour c) {
  double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
  fill(canvas, std::fmin(x0, x1) - radius, std::fmin(y0, y1) - radius, std::fmax(x0, x1) + radius,
       std::fmax(y0, y1) + radius, c, [&](double x, double y) {
         double t = length2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / length2 : 0;
         t = std::fmin(1.0, std::fmax(0.0, t));
         double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
         return ex * ex + ey * ey <= radius * radius;
       });
}

void fill_triangle(Canvas& canvas, double ax, double ay, double bx, double by, double cx, double cy,
                   Colour c) {
  auto side = [](double px, double py, double qx, double qy, double x, double y) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  fill(canvas, std::fmin(ax, std::fmin(bx, cx)), std::fmin(ay, std::fmin(by, cy)),
       std::fmax(ax, std::fmax(bx, cx)), std::fmax(ay, std::fmax(by, cy)), c,
       [&](double x, double y) {
         double s1 = side(ax, ay, bx, by, x, y), s2 = side(bx, by, cx, cy, x, y),
                s3 = side(cx, cy, ax, ay, x, y);
         return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
       });
}

void fill_heart(Canvas& canvas, double cx, double cy, double size, Colour c) {
  fill_circle(canvas, cx - size * 0.5, cy - size * 0.25, size * 0.55, c);
  fill_circle(canvas, cx + size * 0.5, cy - size * 0.25, size * 0.55, c);
  fill_triangle(canvas, cx - size * 1.02, cy, cx + size * 1.02, cy, cx, cy + size * 1.15, c);
}

// A bevelled plate: dark outline, shaded base, lit face, a shine along the top.
void draw_plate(Canvas& canvas, double l, double t, double r, double b, double radius) {
  fill_round_box(canvas, l - 2, t - 2, r + 2, b + 2, radius + 2, OUTLINE);
  fill_round_box(canvas, l, t, r, b, radius, STEEL_SHADE);
  fill_round_box(canvas, l, t, r - 4, b - 4, radius, STEEL);
  fill_round_box(canvas, l + 5, t + 3, r - 10, t + 7, 2, STEEL_LIGHT);
  fill_circle(canvas, l + radius * 0.7 + 2, t + radius * 0.7 + 1, 2, STEEL_SHINE);
}

void draw_limb(Canvas& canvas, double x0, double y0, double x1, double y1, double radius) {
  fill_capsule(canvas, x0, y0, x1, y1, radius + 2, OUTLINE);
  fill_capsule(canvas, x0, y0, x1, y1, radius, STEEL_SHADE);
  fill_capsule(canvas, x0 - 1, y0 - 1, x1 - 1, y1 - 1, radius - 3, STEEL);
}

void draw_joint(Canvas& canvas, double cx, double cy, double r) {
  fill_circle(canvas, cx, cy, r + 2, OUTLINE);
  fill_circle(canvas, cx, cy, r, RUBBER);
  fill_circle(canvas, cx - r * 0.3, cy - r * 0.3, r * 0.4, RUBBER_LIGHT);
}

void draw_bolt(Canvas& canvas, double cx, double cy) {
  fill_circle(canvas, cx, cy, 4, OUTLINE);
  fill_circle(canvas, cx, cy, 3, GOLD);
  fill_circle(canvas, cx - 1, cy - 1, 1, GOLD_LIGHT);
}

// A claw: a round hand with a notch that opens towards (nx, ny).
void draw_claw(Canvas& canvas, double cx, double cy, double nx, double ny) {
  fill_circle(canvas, cx, cy, 13, OUTLINE);
  fill_circle(canvas, cx, cy, 11, STEEL_SHADE);
  fill_circle(canvas, cx - 1, cy - 1, 8, STEEL);
  fill_circle(canvas, cx + nx * 11, cy + ny * 11, 6, BLACK);
}

void draw_note(Canvas& canvas, double x, double y, Colour c) {
  fill_ellipse(canvas, x, y, 5, 4, c);
  fill_capsule(canvas, x + 4, y, x + 4, y - 18, 1.2, c);
  fill_capsule(canvas, x + 4, y - 18, x + 10, y - 12, 1.5, c);
}

// ---- The background -------------------------------------------------------

// The yellow eye fills button 0's highlight box, the red eye button 1's.
constexpr double EYE0_X = 142.5, EYE0_Y = 68.5, EYE0_R = 8;
constexpr double EYE1_X = 180.5, EYE1_Y = 70, EYE1_RX = 5.5, EYE1_RY = 7.5;

void draw_yellow_eye(Canvas& canvas, bool lit) {
  fill_circle(canvas, EYE0_X, EYE0_Y, EYE0_R + 1.5, OUTLINE);
  if (!lit) {
    fill_circle(canvas, EYE0_X, EYE0_Y, EYE0_R, YELLOW_DARK);
    fill_circle(canvas, EYE0_X, EYE0_Y, EYE0_R - 1.2, YELLOW);
    fill_circle(canvas, EYE0_X - 2, EYE0_Y - 2.5, 3, YELLOW_LIGHT);
    fill_circle(canvas, EYE0_X + 0.5, EYE0_Y + 0.5, 2.6, OUTLINE);
    fill_circle(canvas, EYE0_X - 2.5, EYE0_Y - 3, 1.1, WHITE);
    return;
  }
  fill_circle(canvas, EYE0_X, EYE0_Y, EYE0_R, YELLOW_GLOW);
  fill_circle(canvas, EYE0_X, EYE0_Y, EYE0_R - 1.2, YELLOW_LIT);
  for (double tip : {EYE0_X - 5.5, EYE0_X - 0.5}) {  // the double arrow: previous
    fill_capsule(canvas, tip + 4, EYE0_Y - 4.5, tip, EYE0_Y, 0.9, ARROW_BROWN);
    fill_capsule(canvas, tip, EYE0_Y, tip + 4, EYE0_Y + 4.5, 0.9, ARROW_BROWN);
  }
}

void draw_red_eye(Canvas& canvas, bool lit) {
  fill_ellipse(canvas, EYE1_X, EYE1_Y, EYE1_RX + 1.5, EYE1_RY + 1.5, OUTLINE);
  if (!lit) {
    fill_ellipse(canvas, EYE1_X, EYE1_Y, EYE1_RX, EYE1_RY, RED_DARK);
    fill_ellipse(canvas, EYE1_X, EYE1_Y, EYE1_RX - 1, EYE1_RY - 1, RED);
    fill_circle(canvas, EYE1_X + 0.5, EYE1_Y + 1, 2.2, OUTLINE);
    fill_circle(canvas, EYE1_X - 1.5, EYE1_Y - 3, 1.1, RED_LIGHT);
    return;
  }
  fill_ellipse(canvas, EYE1_X, EYE1_Y, EYE1_RX, EYE1_RY, RED_GLOW);
  fill_ellipse(canvas, EYE1_X, EYE1_Y, EYE1_RX - 1, EYE1_RY - 1, RED_LIT);
  double tip = EYE1_X + 2.5;  // the single arrow: next
  fill_capsule(canvas, tip - 4, EYE1_Y - 4.5, tip, EYE1_Y, 0.9, WHITE);
  fill_capsule(canvas, tip, EYE1_Y, tip - 4, EYE1_Y + 4.5, 0.9, WHITE);
}

void draw_head(Canvas& canvas, bool eye0_lit, bool eye1_lit) {
  fill_capsule(canvas, 163, 28, 163, 12, 3, OUTLINE);  // antenna
  fill_capsule(canvas, 163, 28, 163, 12, 1.5, RUBBER_LIGHT);
  fill_circle(canvas, 163, 9, 6, OUTLINE);
  fill_circle(canvas, 163, 9, 4.5, RED);
  fill_circle(canvas, 161.5, 7.5, 1.5, RED_LIGHT);
  for (double x : {111.0, 215.0}) {  // ears
    fill_circle(canvas, x, 66, 8, OUTLINE);
    fill_circle(canvas, x, 66, 6, GOLD);
    fill_circle(canvas, x - 2, 64, 2, GOLD_LIGHT);
  }
  draw_plate(canvas, 116, 28, 210, 106, 12);
  draw_yellow_eye(canvas, eye0_lit);
  draw_red_eye(canvas, eye1_lit);
  fill_ellipse(canvas, 128, 88, 4.5, 2.5, PINK);  // cheeks
  fill_ellipse(canvas, 197, 88, 4.5, 2.5, PINK);
  for (double x = 143; x < 183; x += 2) {  // the smile
    auto smile = [](double at) { return 89 + 6 * (1 - ((at - 163) / 20) * ((at - 163) / 20)); };
    fill_capsule(canvas, x, smile(x), x + 2, smile(x + 2), 1.4, OUTLINE);
  }
}

void draw_body(Canvas& canvas) {
  fill_box(canvas, 148, 104, 178, 122, OUTLINE);  // neck
  for (int y = 106; y < 120; y += 4) fill_box(canvas, 150, y, 176, y + 2, RUBBER_LIGHT);
  draw_plate(canvas, 132, 120, 304, 332, 18);
  fill_round_box(canvas, 150, 138, 284, 238, 10, OUTLINE);  // chest panel
  fill_round_box(canvas, 152, 140, 282, 236, 8, STEEL_DARK);
  fill_round_box(canvas, 160, 148, 274, 198, 4, SCREEN);
  for (double x = 164; x < 270; x += 1) {  // the music on the screen
    auto wave = [](double at) {
      return 173 + 15 * std::sin((at - 164) / 6) * std::cos((at - 164) / 25);
    };
    fill_capsule(canvas, x, wave(x), x + 1, wave(x + 1), 1.2, SCREEN_GLOW);
  }
  const Colour knobs[] = {TEAL, ORANGE, SKY};
  for (int i = 0; i < 3; i++) {
    double x = 180 + 38 * i;
    fill_circle(canvas, x, 217, 10, OUTLINE);
    fill_circle(canvas, x, 217, 8, knobs[i]);
    fill_capsule(canvas, x, 217, x + 4, 212, 1.3, i == 1 ? ORANGE_DARK : WHITE);
  }
  fill_circle(canvas, 180 - 3, 214, 2, TEAL_LIGHT);
  fill_heart(canvas, 218, 262, 13, OUTLINE);
  fill_heart(canvas, 218, 262, 11, PINK);
  fill_circle(canvas, 211, 257, 2.5, WHITE);
  for (int y = 292; y <= 316; y += 8) fill_capsule(canvas, 164, y, 272, y, 2, STEEL_DARK);
  for (double x : {144.0, 290.0}) {
    for (double y : {132.0, 318.0}) draw_bolt(canvas, x, y);
  }
}

void draw_limbs(Canvas& canvas) {
  draw_limb(canvas, 138, 236, 104, 282, 9);  // left arm, hanging below the bubble
  draw_limb(canvas, 104, 282, 112, 322, 8);
  draw_joint(canvas, 104, 282, 8);
  draw_claw(canvas, 113, 334, 0, 1);
  draw_limb(canvas, 298, 184, 334, 152, 9);  // right arm, waving
  draw_limb(canvas, 334, 152, 344, 100, 8);
  draw_joint(canvas, 334, 152, 8);
  draw_claw(canvas, 345, 86, 0, -1);
  fill_capsule(canvas, 320, 66, 313, 58, 1.5, TEAL_LIGHT);  // the wave's swish
  fill_capsule(canvas, 327, 56, 322, 47, 1.5, TEAL_LIGHT);
  // A sparkle whose tip is the outline's last column, OUTLINE_LIMIT - 1.
  fill_capsule(canvas, OUTLINE_LIMIT - 7, 232, OUTLINE_LIMIT - 1, 232, 1, YELLOW_LIGHT);
  fill_capsule(canvas, OUTLINE_LIMIT - 4, 228, OUTLINE_LIMIT - 4, 236, 1, YELLOW_LIGHT);
  for (double x : {186.0, 252.0}) {  // legs and feet
    draw_limb(canvas, x, 334, x, 404, 11);
    draw_joint(canvas, x, 370, 9);
    fill_round_box(canvas, x - 30, 400, x + 26, 434, 10, OUTLINE);
    fill_round_box(canvas, x - 28, 402, x + 24, 432, 8, STEEL_SHADE);
    fill_round_box(canvas, x - 28, 402, x + 20, 428, 8, STEEL);
    fill_box(canvas, x - 22, 405, x + 10, 408, STEEL_LIGHT);
  }
}

// The speech bubble: cream inside, wider than the scroller window on every
// side, with its tail pointing at the robot's neck.
void draw_bubble(Canvas& canvas) {
  fill_round_box(canvas, 36, 104, 126, 226, 16, BUBBLE_EDGE);
  fill_triangle(canvas, 120, 114, 120, 140, 143, 110, BUBBLE_EDGE);
  fill_round_box(canvas, 39, 107, 123, 223, 13, CREAM);
  fill_triangle(canvas, 118, 119, 118, 134, 137, 113, CREAM);
  fill_round_box(canvas, 48, 214, 116, 220, 3, BUBBLE_SHADE);
}

Canvas draw_background(bool eye0_lit, bool eye1_lit) {
  Canvas canvas(BACKGROUND_WIDTH, BACKGROUND_HEIGHT, BLACK);
  fill_ellipse(canvas, 220, 447, 96, 7, SHADOW);
  draw_note(canvas, 58, 78, SKY);
  draw_note(canvas, 88, 44, TEAL);
  draw_note(canvas, 248, 34, ORANGE);
  draw_note(canvas, 292, 72, TEAL_LIGHT);
  draw_note(canvas, 30, 300, YELLOW);
  draw_limbs(canvas);
  draw_body(canvas);
  draw_head(canvas, eye0_lit, eye1_lit);
  draw_bubble(canvas);
  return canvas;
}

// ---- The credits strip ----------------------------------------------------

// Text on the strip is Latin-1, one byte a character: the credits file's
// UTF-8 is turned into it, and every character the font cannot draw becomes
// PLACEHOLDER, a hollow box, with a warning.
constexpr char PLACEHOLDER = '\x7f';
const skin_font::Glyph PLACEHOLDER_GLYPH = {
    PLACEHOLDER, {"####", "#..#", "#..#", "#..#", "#..#", "#..#", "####"}};

const skin_font::Glyph* plain_glyph(char c) {
  for (const skin_font::Glyph& g : skin_font::GLYPHS) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// A Latin-1 letter with a mark is its base letter with the mark drawn above
// it (below, for the cedilla).
enum class Mark { NONE, GRAVE, ACUTE, CIRCUMFLEX, TILDE, DIAERESIS, RING, CEDILLA };

struct Accented {
  char base;
  Mark mark;
};

// À to ÿ; a zero base: no single glyph (those are spelled out, see
// spelled_out).
Accented accented(unsigned char c) {
  using M = Mark;
  static const Accented TABLE[64] = {
      {'A', M::GRAVE},      {'A', M::ACUTE}, {'A', M::CIRCUMFLEX}, {'A', M::TILDE},
      {'A', M::DIAERESIS},  {'A', M::RING},  {0, M::NONE},         {'C', M::CEDILLA},
      {'E', M::GRAVE},      {'E', M::ACUTE}, {'E', M::CIRCUMFLEX}, {'E', M::DIAERESIS},
      {'I', M::GRAVE},      {'I', M::ACUTE}, {'I', M::CIRCUMFLEX}, {'I', M::DIAERESIS},
      {'D', M::NONE},       {'N', M::TILDE}, {'O', M::GRAVE},      {'O', M::ACUTE},
      {'O', M::CIRCUMFLEX}, {'O', M::TILDE}, {'O', M::DIAERESIS},  {0, M::NONE},
      {'O', M::NONE},       {'U', M::GRAVE}, {'U', M::ACUTE},      {'U', M::CIRCUMFLEX},
      {'U', M::DIAERESIS},  {'Y', M::ACUTE}, {0, M::NONE},         {0, M::NONE},
      {'a', M::GRAVE},      {'a', M::ACUTE}, {'a', M::CIRCUMFLEX}, {'a', M::TILDE},
      {'a', M::DIAERESIS},  {'a', M::RING},  {0, M::NONE},         {'c', M::CEDILLA},
      {'e', M::GRAVE},      {'e', M::ACUTE}, {'e', M::CIRCUMFLEX}, {'e', M::DIAERESIS},
      {'i', M::GRAVE},      {'i', M::ACUTE}, {'i', M::CIRCUMFLEX}, {'i', M::DIAERESIS},
      {'d', M::NONE},       {'n', M::TILDE}, {'o', M::GRAVE},      {'o', M::ACUTE},
      {'o', M::CIRCUMFLEX}, {'o', M::TILDE}, {'o', M::DIAERESIS},  {0, M::NONE},
      {'o', M::NONE},       {'u', M::GRAVE}, {'u', M::ACUTE},      {'u', M::CIRCUMFLEX},
      {'u', M::DIAERESIS},  {'y', M::ACUTE}, {0, M::NONE},         {'y', M::DIAERESIS},
  };
  return c >= 0xC0 ? TABLE[c - 0xC0] : Accented{0, Mark::NONE};
}

// Latin-1 characters drawn as a few plain ones.
const char* spelled_out(unsigned char c) {
  switch (c) {
    case 0xA0:
      return " ";
    case 0xA1:
      return "!";
    case 0xA9:
      return "(c)";
    case 0xAE:
      return "(R)";
    case 0xBF:
      return "?";
    case 0xC6:
      return "AE";
    case 0xD7:
      return "x";
    case 0xDE:
      return "Th";
    case 0xDF:
      return "ss";
    case 0xE6:
      return "ae";
    case 0xF7:
      return ":";
    case 0xFE:
      return "th";
    default:
      return nullptr;
  }
}

bool drawable(unsigned char c) {
  return c == static_cast<unsigned char>(PLACEHOLDER) || plain_glyph(static_cast<char>(c)) ||
         accented(c).base;
}

// The glyph a Latin-1 character is drawn with (its base letter's for an
// accented one).
const skin_font::Glyph* glyph_of(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (const skin_font::Glyph* g = plain_glyph(accented(u).base ? accented(u).base : c)) return g;
  return &PLACEHOLDER_GLYPH;
}

// One line of the credits file, UTF-8, as the strip's Latin-1; a warning
// names each character that has no glyph.
std::string strip_text(const std::string& utf8, int line_number) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (length > 1) {
      code = c & (0x7F >> length);
      for (size_t k = 1; k < length && i + k < utf8.size(); k++)
        code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (code == '\t') code = ' ';
    if (code <= 0xFF) {
      if (const char* spelled = spelled_out(static_cast<unsigned char>(code))) {
        out += spelled;
        continue;
      }
      if (drawable(static_cast<unsigned char>(code))) {
        out += static_cast<char>(code);
        continue;
      }
    }
    std::fprintf(stderr, "make_skin: credits line %d: U+%04X has no glyph; drawn as a box\n",
                 line_number, static_cast<unsigned>(code));
    out += PLACEHOLDER;
  }
  return out;
}

int glyph_width(char c) { return static_cast<int>(std::strlen(glyph_of(c)->rows[0])); }

int text_width(const std::string& text) {
  int width = 0;
  for (char c : text) width += glyph_width(c) + skin_font::LETTER_GAP;
  return text.empty() ? 0 : width - skin_font::LETTER_GAP;
}

// Greedy word wrap; a word wider than the strip is cut where it must be.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line, word;
  auto place_word = [&]() {
    while (text_width(word) > width) {
      size_t fit = 1;
      while (text_width(word.substr(0, fit + 1)) <= width) fit++;
      if (!line.empty()) lines.push_back(line);
      lines.push_back(word.substr(0, fit));
      line.clear();
      word = word.substr(fit);
    }
    std::string joined = line.empty() ? word : line + " " + word;
    if (text_width(joined) <= width) {
      line = joined;
    } else {
      lines.push_back(line);
      line = word;
    }
    word.clear();
  };
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      place_word();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A mark's rows, drawn centred over (or, the cedilla, under) its letter:
// capitals take it in the two rows above the cap line, small letters in
// the two rows above their x-height.
const char* const* mark_rows(Mark mark) {
  static const char* const GRAVE[] = {"#.", ".#"};
  static const char* const ACUTE[] = {".#", "#."};
  static const char* const CIRCUMFLEX[] = {".#.", "#.#"};
  static const char* const TILDE[] = {".#.#", "#.#."};
  static const char* const DIAERESIS[] = {"...", "#.#"};
  static const char* const RING[] = {"##", "##"};
  static const char* const CEDILLA[] = {".#", "#."};
  switch (mark) {
    case Mark::GRAVE:
      return GRAVE;
    case Mark::ACUTE:
      return ACUTE;
    case Mark::CIRCUMFLEX:
      return CIRCUMFLEX;
    case Mark::TILDE:
      return TILDE;
    case Mark::DIAERESIS:
      return DIAERESIS;
    case Mark::RING:
      return RING;
    case Mark::CEDILLA:
      return CEDILLA;
    default:
      return nullptr;
  }
}

void draw_mark(Canvas& canvas, char c, int x, int top, bool bold) {
  Accented a = accented(static_cast<unsigned char>(c));
  const char* const* rows = mark_rows(a.mark);
  if (!rows) return;
  int mark_width = static_cast<int>(std::strlen(rows[0]));
  int left = x + (glyph_width(c) - mark_width) / 2;
  bool capital = a.base >= 'A' && a.base <= 'Z';
  int first = a.mark == Mark::CEDILLA ? top + 7 : capital ? top - 2 : top;
  for (int row = 0; row < 2; row++) {
    for (int col = 0; col < mark_width; col++) {
      if (rows[row][col] != '#') continue;
      canvas.set(left + col, first + row, BLACK);
      if (bold) canvas.set(left + col + 1, first + row, BLACK);
    }
  }
}

// Bold text is the same glyphs struck twice, one pixel apart.
void draw_line(Canvas& canvas, const std::string& text, int top, bool bold) {
  int x = (canvas.width - text_width(text) - (bold ? 1 : 0)) / 2;
  for (char c : text) {
    const skin_font::Glyph* g = glyph_of(c);
    Accented a = accented(static_cast<unsigned char>(c));
    // A small letter's mark takes the rows its dot would (i, j).
    int first_row = a.mark != Mark::NONE && a.mark != Mark::CEDILLA && a.base >= 'a' ? 2 : 0;
    for (int row = first_row; row < skin_font::GLYPH_ROWS && g->rows[row]; row++) {
      for (int col = 0; g->rows[row][col]; col++) {
        if (g->rows[row][col] != '#') continue;
        canvas.set(x + col, top + row, BLACK);
        if (bold) canvas.set(x + col + 1, top + row, BLACK);
      }
    }
    draw_mark(canvas, c, x, top, bold);
    x += glyph_width(c) + skin_font::LETTER_GAP;
  }
}

struct Line {
  std::string text;  // Latin-1
  bool bold;
  int space_after;
};

// One card enters the scroller window as the one before leaves it.
struct Card {
  std::vector<Line> lines;
};

// The credits file: cards separated by blank lines; a line that starts with
// '#' is bold (the '#' and the spaces after it are not shown), and leaves a
// little room below it.
std::vector<Card> parse_credits(const std::string& text) {
  std::vector<Card> cards;
  Card card;
  int number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (!card.lines.empty()) cards.push_back(card);
      card.lines.clear();
      continue;
    }
    bool bold = line[0] == '#';
    if (bold) line.erase(0, line.find_first_not_of(" \t", 1));
    if (!card.lines.empty() && card.lines.back().bold) card.lines.back().space_after = 2;
    card.lines.push_back(Line{strip_text(line, number), bold, 0});
  }
  if (!card.lines.empty()) cards.push_back(card);
  return cards;
}

// The text's width on a strip `strip_width` wide: a column of ground on
// each side, and one more for bold's second stroke.
int line_width(int strip_width, const Line& line) { return strip_width - 2 - (line.bold ? 1 : 0); }

int card_height(const Card& card, int strip_width) {
  int height = 0;
  for (const Line& line : card.lines) {
    height += static_cast<int>(wrap(line.text, line_width(strip_width, line)).size()) *
                  skin_font::LINE_PITCH +
              line.space_after;
  }
  return height;
}

void draw_card(Canvas& canvas, const Card& card, int top) {
  for (const Line& line : card.lines) {
    for (const std::string& text : wrap(line.text, line_width(canvas.width, line))) {
      draw_line(canvas, text, top, line.bold);
      top += skin_font::LINE_PITCH;
    }
    top += line.space_after;
  }
}

// The last picture of the scroller: a thank-you and a small robot with a
// heart, in the middle of a strip wider than the robot's.
void draw_farewell(Canvas& canvas, int top) {
  draw_card(canvas, Card{{{"Thank you for listening!", false, 0}}}, top + 3);
  double cx = 26 + (canvas.width - STRIP_WIDTH) / 2, y = top + 30;
  fill_capsule(canvas, cx, y + 2, cx, y + 8, 1, BLACK);
  fill_circle(canvas, cx, y + 2, 2.5, RED);
  fill_round_box(canvas, cx - 13, y + 8, cx + 13, y + 32, 5, BLACK);
  fill_round_box(canvas, cx - 11, y + 10, cx + 11, y + 30, 4, STEEL);
  fill_circle(canvas, cx - 5, y + 17, 2.5, RED);
  fill_circle(canvas, cx + 5, y + 17, 2.5, RED);
  fill_capsule(canvas, cx - 5, y + 24, cx, y + 26, 1, BLACK);
  fill_capsule(canvas, cx, y + 26, cx + 5, y + 24, 1, BLACK);
  fill_heart(canvas, cx + 23, y + 18, 5, RED);
}

// The strip is as wide as the scroller window, and its height follows the
// text: each card is followed by CARD_GAP_LESS rows fewer than the window
// is high (so that one card enters about as the one before leaves), and
// the height is rounded up to whole STRIP_ROUNDING rows, the rest spread
// among the gaps. The demo's credits come to STRIP_HEIGHT with the 81-row
// gaps they always had in the robot's 90-row window.
constexpr int CARD_GAP_LESS = 9;
constexpr int STRIP_ROUNDING = 100;

Canvas draw_strip(const std::vector<Card>& cards) {
  const int width = disk_layout::SCROLLER_WIDTH;
  const int card_gap = disk_layout::SCROLLER_HEIGHT - CARD_GAP_LESS;
  int first_top = 6;
  int text_height = 0;
  for (const Card& card : cards) text_height += card_height(card, width);
  int count = std::max(1, static_cast<int>(cards.size()));
  int needed = first_top + text_height + count * card_gap + STRIP_LAST_VIEW;
  int height = (needed + STRIP_ROUNDING - 1) / STRIP_ROUNDING * STRIP_ROUNDING;
  Canvas canvas(width, height, CREAM);
  int farewell_top = height - STRIP_LAST_VIEW;
  int gap = (farewell_top - first_top - text_height) / count;
  int top = first_top;
  for (const Card& card : cards) {
    draw_card(canvas, card, top);
    top += card_height(card, width) + gap;
  }
  draw_farewell(canvas, farewell_top);
  return canvas;
}

// ---- Bitmap files ---------------------------------------------------------

using byte_order::append_le16;
using byte_order::append_le32;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  return common::write_file_atomically(path, bytes, true, error) == common::WriteOutcome::WRITTEN;
}

constexpr int MAX_PALETTE = 256;

// Which of the canvas's palette entries the crop uses.
std::vector<bool> colours_used(const Canvas& canvas, const Box& crop) {
  std::vector<bool> used(canvas.palette.size(), false);
  for (int y = crop.top; y < crop.bottom; y++) {
    for (int x = crop.left; x < crop.right; x++) used[canvas.at(x, y)] = true;
  }
  return used;
}

int colour_count(const Canvas& canvas, const Box& crop) {
  std::vector<bool> used = colours_used(canvas, crop);
  return static_cast<int>(std::count(used.begin(), used.end(), true));
}

// The file's palette: the colours the picture uses, in the canvas's order,
// then unused ones until it has exactly `palette_size` entries.
std::vector<uint8_t> choose_palette(const Canvas& canvas, const Box& crop, int palette_size) {
  std::vector<bool> used = colours_used(canvas, crop);
  std::vector<uint8_t> chosen;
  for (int pass = 0; pass < 2; pass++) {
    for (size_t c = 0; c < used.size() && static_cast<int>(chosen.size()) < palette_size; c++) {
      if (used[c] == (pass == 0)) chosen.push_back(static_cast<uint8_t>(c));
    }
  }
  return chosen;
}

bool write_bmp(const std::string& path, const Canvas& canvas, const Box& crop, int bits,
               int palette_size) {
  std::vector<uint8_t> colours = choose_palette(canvas, crop, palette_size);
  uint8_t index_of[MAX_PALETTE] = {};
  bool known[MAX_PALETTE] = {};
  for (size_t i = 0; i < colours.size(); i++) {
    index_of[colours[i]] = static_cast<uint8_t>(i);
    known[colours[i]] = true;
  }
  int width = crop.right - crop.left, height = crop.bottom - crop.top;
  uint32_t row_bytes = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  uint32_t pixel_offset = 14 + 40 + 4 * static_cast<uint32_t>(palette_size);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  append_le32(out, pixel_offset + row_bytes * height);
  append_le32(out, 0);
  append_le32(out, pixel_offset);
  append_le32(out, 40);  // BITMAPINFOHEADER
  append_le32(out, static_cast<uint32_t>(width));
  append_le32(out, static_cast<uint32_t>(height));  // positive: bottom-up
  append_le16(out, 1);
  append_le16(out, static_cast<uint32_t>(bits));
  append_le32(out, 0);  // BI_RGB, uncompressed
  append_le32(out, row_bytes * height);
  append_le32(out, 2835);
  append_le32(out, 2835);
  append_le32(out, static_cast<uint32_t>(palette_size));
  append_le32(out, static_cast<uint32_t>(palette_size));
  for (uint8_t c : colours) {
    out.push_back(canvas.palette[c].blue);
    out.push_back(canvas.palette[c].green);
    out.push_back(canvas.palette[c].red);
    out.push_back(0);
  }
  for (int y = crop.bottom - 1; y >= crop.top; y--) {
    std::vector<uint8_t> row(row_bytes, 0);
    for (int x = 0; x < width; x++) {
      uint8_t colour = canvas.at(crop.left + x, y);
      if (!known[colour]) return false;  // more colours than the file's palette holds
      uint8_t index = index_of[colour];
      if (bits == 8) {
        row[x] = index;
      } else {
        row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? index << 4 : index);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return write_file(path, out);
}

// ---- The window outline ---------------------------------------------------

// What the window outline holds besides the non-black pixels (the buttons,
// the highlights and the scroller window, every pixel of them, black or
// not), and the column it stops at.
struct OutlineParts {
  std::vector<Box> boxes;
  int limit;
};

std::vector<bool> outline_mask(const Canvas& background, const OutlineParts& parts) {
  std::vector<bool> inside(background.pixels.size());
  for (size_t i = 0; i < inside.size(); i++) inside[i] = !background.black(i);
  for (const Box& b : parts.boxes) {
    for (int y = b.top; y < b.bottom; y++) {
      for (int x = b.left; x < b.right; x++)
        inside[static_cast<size_t>(y) * background.width + x] = true;
    }
  }
  for (int y = 0; y < background.height; y++) {
    for (int x = parts.limit; x < background.width; x++)
      inside[static_cast<size_t>(y) * background.width + x] = false;
  }
  return inside;
}

std::vector<Box> row_runs(const std::vector<bool>& inside, int width, int y) {
  std::vector<Box> runs;
  for (int x = 0; x < width;) {
    if (!inside[static_cast<size_t>(y) * width + x]) {
      x++;
      continue;
    }
    int start = x;
    while (x < width && inside[static_cast<size_t>(y) * width + x]) x++;
    runs.push_back(Box{start, y, x, y + 1});
  }
  return runs;
}

bool same_columns(const std::vector<Box>& a, const std::vector<Box>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].left != b[i].left || a[i].right != b[i].right) return false;
  }
  return true;
}

// Rows with the same runs join into one band, as GDI stores regions: bands
// sorted by top, rectangles in a band sorted by left, none overlapping.
std::vector<Box> outline_rects(const Canvas& background, const OutlineParts& parts) {
  std::vector<bool> inside = outline_mask(background, parts);
  std::vector<Box> rects;
  std::vector<Box> band;
  for (int y = 0; y <= background.height; y++) {
    std::vector<Box> runs =
        y < background.height ? row_runs(inside, background.width, y) : std::vector<Box>{};
    if (!band.empty() && same_columns(band, runs)) {
      for (Box& b : band) b.bottom = y + 1;
      continue;
    }
    rects.insert(rects.end(), band.begin(), band.end());
    band = runs;
  }
  return rects;
}

bool write_region(const std::string& path, const std::vector<Box>& rects) {
  Box bound = rects.empty() ? Box{0, 0, 0, 0} : rects.front();
  for (const Box& r : rects) {
    bound = Box{std::min(bound.left, r.left), std::min(bound.top, r.top),
                std::max(bound.right, r.right), std::max(bound.bottom, r.bottom)};
  }
  std::vector<uint8_t> out;
  append_le32(out, 32);  // RGNDATAHEADER
  append_le32(out, 1);   // RDH_RECTANGLES
  append_le32(out, static_cast<uint32_t>(rects.size()));
  append_le32(out, static_cast<uint32_t>(rects.size() * 16));
  for (int v : {bound.left, bound.top, bound.right, bound.bottom})
    append_le32(out, static_cast<uint32_t>(v));
  for (const Box& r : rects) {
    for (int v : {r.left, r.top, r.right, r.bottom}) append_le32(out, static_cast<uint32_t>(v));
  }
  return write_file(path, out);
}

// The list embed_resources reads: one "TYPE:ID:FILE" line per resource,
// bitmaps with the bitmap type number 2, the outline with its type name.
bool write_resource_list(const std::string& path) {
  const struct {
    std::string type;
    unsigned id;
    const char* file;
  } resources[] = {
      {"2", BACKGROUND_BITMAP_ID, "background.bmp"},
      {"2", HIGHLIGHT0_BITMAP_ID, "highlight0.bmp"},
      {"2", HIGHLIGHT1_BITMAP_ID, "highlight1.bmp"},
      {"2", STRIP_BITMAP_ID, "strip.bmp"},
      {WINDOW_REGION_TYPE, WINDOW_REGION_ID, "outline.rgn"},
  };
  std::string text;
  for (const auto& r : resources) text += r.type + ":" + std::to_string(r.id) + ":" + r.file + "\n";
  return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// ---- The two skins ----------------------------------------------------------

// The robot, drawn with the sizes and depths it always had; its outline stops
// at OUTLINE_LIMIT.
bool write_robot(const std::string& dir) {
  Canvas background = draw_background(false, false);
  Canvas lit = draw_background(true, true);
  OutlineParts parts{{BUTTONS[0], BUTTONS[1], HIGHLIGHTS[0], HIGHLIGHTS[1], SCROLLER_WINDOW},
                     OUTLINE_LIMIT};
  return write_bmp(dir + "/background.bmp", background,
                   Box{0, 0, BACKGROUND_WIDTH, BACKGROUND_HEIGHT}, 8, 30) &&
         write_bmp(dir + "/highlight0.bmp", lit, HIGHLIGHTS[0], 4, 13) &&
         write_bmp(dir + "/highlight1.bmp", lit, HIGHLIGHTS[1], 8, 32) &&
         write_region(dir + "/outline.rgn", outline_rects(background, parts));
}

// A picture of at most 256 colours as a canvas of its own colours, in the
// order they first appear.
Canvas indexed(const artwork::Picture& picture) {
  Canvas canvas(picture.width, picture.height, BLACK);
  canvas.palette.clear();
  std::map<uint32_t, uint8_t> index_of;
  for (size_t i = 0; i < picture.rgb.size(); i++) {
    uint32_t c = picture.rgb[i];
    auto [at, added] = index_of.emplace(c, static_cast<uint8_t>(canvas.palette.size()));
    if (added)
      canvas.palette.push_back(Rgb{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c)});
    canvas.pixels[i] = at->second;
  }
  return canvas;
}

bool write_indexed(const std::string& path, const Canvas& canvas) {
  Box whole{0, 0, canvas.width, canvas.height};
  return write_bmp(path, canvas, whole, 8, colour_count(canvas, whole));
}

// The disk's artwork: its pictures, checked against disk_layout.h as the
// manifest's reader checked them, become 8-bit bitmaps; the outline holds
// the whole background's width. Faults go to standard error.
bool write_artwork(const std::string& dir, const char* const paths[3],
                   artwork::Picture& background) {
  artwork::Picture highlights[BUTTON_COUNT];
  artwork::Picture* pictures[3] = {&background, &highlights[0], &highlights[1]};
  bool read = true;
  for (int i = 0; i < 3; i++) {
    std::string problem = artwork::read_png(paths[i], *pictures[i]);
    if (!problem.empty()) std::fprintf(stderr, "make_skin: %s %s\n", paths[i], problem.c_str());
    read = read && problem.empty();
  }
  if (!read) return false;
  const artwork::Layout layout{{disk_layout::BUTTONS[0], disk_layout::BUTTONS[1]},
                               disk_layout::SCROLLER_WINDOW};
  std::vector<artwork::Problem> problems = artwork::check(background, highlights, layout);
  for (const artwork::Problem& p : problems)
    std::fprintf(stderr, "make_skin: %s: %s\n", paths[0], p.message.c_str());
  if (!problems.empty()) return false;
  OutlineParts parts{
      {layout.buttons[0], layout.buttons[1], artwork::highlight_box(layout, 0, highlights[0]),
       artwork::highlight_box(layout, 1, highlights[1]), layout.scroller},
      background.width};
  Canvas canvas = indexed(background);
  return write_indexed(dir + "/background.bmp", canvas) &&
         write_indexed(dir + "/highlight0.bmp", indexed(highlights[0])) &&
         write_indexed(dir + "/highlight1.bmp", indexed(highlights[1])) &&
         write_region(dir + "/outline.rgn", outline_rects(canvas, parts));
}

// On an artwork's background the strip takes the colour under the scroller
// window as its ground, and black or white ink, whichever stands out.
void colour_strip_for(Canvas& strip, const artwork::Picture& background) {
  uint32_t ground = artwork::scroller_ground(background, disk_layout::SCROLLER_WINDOW);
  Rgb rgb{static_cast<uint8_t>(ground >> 16), static_cast<uint8_t>(ground >> 8),
          static_cast<uint8_t>(ground)};
  bool dark = 299 * rgb.red + 587 * rgb.green + 114 * rgb.blue < 128 * 1000;
  strip.palette[CREAM] = rgb;
  strip.palette[BLACK] = dark ? PALETTE[WHITE] : PALETTE[BLACK];
}

bool read_credits(const char* path, std::string& credits) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "make_skin: cannot read the credits %s: %s\n", path, std::strerror(errno));
    return false;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) credits.append(buffer, n);
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr,
                 "usage: make_skin OUTPUT_DIR CREDITS.txt [BACKGROUND.png HIGHLIGHT0.png "
                 "HIGHLIGHT1.png]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::remove((dir + "/resources.list").c_str());
  std::string credits;
  if (!read_credits(argv[2], credits)) return 1;
  Canvas strip = draw_strip(parse_credits(credits));
  artwork::Picture background;
  bool ok = argc == 6 ? write_artwork(dir, argv + 3, background) : write_robot(dir);
  if (!ok) {
    std::fprintf(stderr, "make_skin: the skin was not made\n");
    return 1;
  }
  if (argc == 6) colour_strip_for(strip, background);
  ok = write_bmp(dir + "/strip.bmp", strip, Box{0, 0, strip.width, strip.height}, 8, 4) &&
       write_resource_list(dir + "/resources.list");
  if (!ok) {
    std::fprintf(stderr, "make_skin: cannot write the skin to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
