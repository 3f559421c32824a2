// artwork.cpp - the author's pictures read with libpng's simplified API, and
// the layout checked against them.
#include "resources/artwork.h"

#include <png.h>

#include <algorithm>
#include <map>
#include <set>

namespace artwork {

namespace {

// Compared with whole 0xRRGGBB values, so just exact zero counts as outside: 0x000001 is already
// artwork.
constexpr uint32_t BLACK = 0x000000;

std::string text_of(const Box& b) {
  return "[" + std::to_string(b.left) + ", " + std::to_string(b.top) + ", " +
         std::to_string(b.right) + ", " + std::to_string(b.bottom) + "]";
}

std::string size_of(int width, int height) {
  return std::to_string(width) + " by " + std::to_string(height) + " pixels";
}

// Right and bottom edges are exclusive, so boxes that merely touch, such as columns 0..10 and
// 10..20, do not overlap.
bool overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Right may equal the width and bottom the height, because both are one past the last pixel.
bool within(const Box& b, int width, int height) {
  return b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height;
}

// Black pixels joined (side by side, through black) to the picture's edge:
// the outside of the outline. Black that the artwork encloses is not.
std::vector<bool> open_black(const Picture& p) {
  std::vector<bool> open(p.rgb.size(), false);
  std::vector<std::pair<int, int>> pending;  // each pixel joins it once, when it is marked
  // The bounds test comes before the index is formed, so callers may pass neighbours that lie off
  // the picture.
  auto reach = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
    size_t at = static_cast<size_t>(y) * p.width + x;
    if (open[at] || p.rgb[at] != BLACK) return;
    open[at] = true;
    pending.push_back({x, y});
  };
  // Seeds the fill from all four edges; a corner is tried twice, but the second try finds it
  // marked and does nothing.
  for (int x = 0; x < p.width; x++) {
    reach(x, 0);
    reach(x, p.height - 1);
  }
  for (int y = 0; y < p.height; y++) {
    reach(0, y);
    reach(p.width - 1, y);
  }
  // An explicit stack, since recursion could go millions of calls deep on a large black picture.
  // Only the four side neighbours are tried, so black that meets the outside just at a corner
  // stays enclosed.
  while (!pending.empty()) {
    // A copy, not a reference: the pop and the pushes in reach would leave a reference dangling.
    auto [x, y] = pending.back();
    pending.pop_back();
    reach(x + 1, y);
    reach(x - 1, y);
    reach(x, y + 1);
    reach(x, y - 1);
  }
  return open;
}

// A box that must lie on the artwork: inside the background, and none of
// its pixels part of the black around the picture.
void check_box(const Picture& background, const std::vector<bool>& open, const Box& box, Key key,
               const std::string& what, std::vector<Problem>& problems) {
  if (!within(box, background.width, background.height)) {
    problems.push_back({key, what + " reaches outside the background, which is " +
                                 size_of(background.width, background.height) +
                                 ": move it inside"});
    // The scan below indexes the mask without a bounds test, so a box that reaches outside must
    // not get that far.
    return;
  }
  for (int y = box.top; y < box.bottom; y++) {
    for (int x = box.left; x < box.right; x++) {
      if (!open[static_cast<size_t>(y) * background.width + x]) continue;
      problems.push_back(
          {key, what + " is not on the artwork: the background is black at " + std::to_string(x) +
                    ", " + std::to_string(y) +
                    " and that black joins the black around the picture, which the window leaves "
                    "out; paint the artwork under it or move it"});
      // One problem a box is enough: the topmost bad row, and its leftmost bad pixel.
      return;
    }
  }
}

}  // namespace

std::string read_png(const std::string& path, Picture& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return std::string("is not a picture libpng can read (") + image.message + "): save it as PNG";
  // Checked before the pixel buffer is allocated, which keeps it to 2048 * 2048 * 3 bytes, about
  // 12 MB.
  if (image.width > static_cast<png_uint_32>(MAX_SIDE) ||
      image.height > static_cast<png_uint_32>(MAX_SIDE)) {
    std::string size = size_of(static_cast<int>(image.width), static_cast<int>(image.height));
    // Finishing the read would release libpng's state; this return skips that step, so it is
    // released here.
    png_image_free(&image);
    return "is " + size + "; the skin takes at most " + std::to_string(MAX_SIDE) +
           " a side: make it smaller";
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: 3 bytes a pixel, so
  // 3 by 2 pixels take 18 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_color black = {0, 0, 0};  // what transparency is laid on
  if (!png_image_finish_read(&image, &black, pixels.data(), 0, nullptr))
    return std::string("cannot be read to its end (") + image.message + "): save it again as PNG";
  // Until here `out` is untouched, so a failed read leaves it as it was; the colour limit below
  // fails with it already filled.
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < out.rgb.size(); i++) {
    // Packs the bytes red, green, blue: FF, 80, 00 become 0xFF8000.
    out.rgb[i] =
        static_cast<uint32_t>(pixels[3 * i]) << 16 | pixels[3 * i + 1] << 8 | pixels[3 * i + 2];
    // The set stops growing at 257 entries, enough to prove the limit is passed without collecting
    // every colour of a photograph.
    if (colours.size() <= static_cast<size_t>(MAX_COLOURS)) colours.insert(out.rgb[i]);
  }
  if (colours.size() > static_cast<size_t>(MAX_COLOURS))
    return "has more than " + std::to_string(MAX_COLOURS) +
           " colours (transparency counted as black), which the skin's 8-bit bitmaps cannot "
           "hold: reduce it to " +
           std::to_string(MAX_COLOURS) + " colours, such as an indexed PNG";
  return "";
}

// Only the button's left and top count; the size is the highlight's own. A button at 10, 20 with a
// 30 by 12 highlight gives [10, 20, 40, 32].
Box highlight_box(const Layout& layout, int index, const Picture& highlight) {
  const Box& button = layout.buttons[index];
  return Box{button.left, button.top, button.left + highlight.width, button.top + highlight.height};
}

std::vector<Problem> check(const Picture& background, const Picture (&highlights)[BUTTON_COUNT],
                           const Layout& layout) {
  std::vector<Problem> problems;
  // Filled once and shared by all the box checks, as it depends on the background alone.
  std::vector<bool> open = open_black(background);
  for (int i = 0; i < BUTTON_COUNT; i++) {
    std::string button = "button " + std::to_string(i + 1);
    check_box(background, open, layout.buttons[i], Key::BUTTONS,
              button + " " + text_of(layout.buttons[i]), problems);
    Box lit = highlight_box(layout, i, highlights[i]);
    check_box(background, open, lit, Key::HIGHLIGHTS,
              "the highlight of " + button + " (" +
                  size_of(highlights[i].width, highlights[i].height) +
                  ", drawn at the button's left and top, " + text_of(lit) + ")",
              problems);
  }
  const Box& s = layout.scroller;
  // A box with its edges swapped gives a negative size, which the minimum below reports too.
  int width = s.right - s.left, height = s.bottom - s.top;
  if (width < MIN_SCROLLER_WIDTH || height < MIN_SCROLLER_HEIGHT)
    problems.push_back(
        {Key::SCROLLER, "the scroller " + text_of(s) + " is " + size_of(width, height) +
                            "; the credits need at least " + std::to_string(MIN_SCROLLER_WIDTH) +
                            " by " + std::to_string(MIN_SCROLLER_HEIGHT) + ": make it larger"});
  check_box(background, open, s, Key::SCROLLER, "the scroller " + text_of(s), problems);
  for (int i = 0; i < BUTTON_COUNT; i++) {
    // Both are tested because a highlight may be larger or smaller than its button; either overlap
    // gives one problem for that button.
    if (overlap(s, layout.buttons[i]) || overlap(s, highlight_box(layout, i, highlights[i])))
      problems.push_back({Key::SCROLLER, "the scroller " + text_of(s) + " overlaps button " +
                                             std::to_string(i + 1) +
                                             " or its highlight, which the credits would cover: "
                                             "move them apart"});
  }
  return problems;
}

// The scroller must already lie inside the background, as check() makes sure: the pixel lookup has
// no bounds test.
uint32_t scroller_ground(const Picture& background, const Box& scroller) {
  std::map<uint32_t, int> count;
  for (int y = scroller.top; y < scroller.bottom; y++) {
    for (int x = scroller.left; x < scroller.right; x++) count[background.at(x, y)]++;
  }
  // Stays the answer when the scroller covers no pixels.
  uint32_t ground = BLACK;
  int most = 0;
  for (const auto& [colour, n] : count) {
    // The map runs in ascending colour order and the comparison is strict, so on a tie the first,
    // lowest colour stays: 0x102030 and 0x405060 with 50 pixels each give 0x102030.
    if (n > most) {
      ground = colour;
      most = n;
    }
  }
  return ground;
}

}  // namespace artwork
