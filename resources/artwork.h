// artwork.h - a disk's own artwork: the author's PNG pictures (a background
// and the two lit buttons), read with libpng, and the checks that make them
// a skin the player can show. The manifest's reader runs the checks when the
// build is configured, with each fault at its line; make_skin runs them
// again before it draws, so that it never draws from a broken artwork.
//
// The window outline follows the background as it does for the robot: every
// pixel that is not black (0,0,0) is part of the window, and so are the
// buttons, their highlights and the scroller window. Those boxes must lie on
// the artwork: a black pixel in them is allowed only where the artwork
// encloses it (a pupil, say), never where it joins the black around the
// picture, or the player would show a piece of window floating on nothing.
#ifndef RESOURCES_ARTWORK_H
#define RESOURCES_ARTWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "resources/skin_layout.h"

namespace artwork {

using skin_layout::Box;
using skin_layout::BUTTON_COUNT;

// The skin's bitmaps are palettized with 8 bits a pixel.
constexpr int MAX_COLOURS = 256;
// The window is the background's size; the bitmaps are compiled into the
// program, so a side is kept to what a screen shows.
constexpr int MAX_SIDE = 2048;
// The credits strip is at least the robot's 60 columns wide (its last
// picture needs them), and the scroller shows that picture with the
// background below it.
constexpr int MIN_SCROLLER_WIDTH = skin_layout::STRIP_WIDTH;
constexpr int MIN_SCROLLER_HEIGHT = skin_layout::STRIP_LAST_VIEW + 1;

// A picture as the skin uses it: 0xRRGGBB a pixel, rows top-down.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Reads a PNG of any kind libpng reads; what is transparent in it is laid
// on black, the colour outside the window. "" when it can be a skin bitmap,
// else what is wrong and what to do (a sentence without the file's name).
std::string read_png(const std::string& path, Picture& out);

// Where the manifest puts the buttons (0 previous, 1 next) and the scroller.
struct Layout {
  Box buttons[BUTTON_COUNT];
  Box scroller;
};

// The manifest key a problem belongs to.
enum class Key { HIGHLIGHTS, BUTTONS, SCROLLER };

struct Problem {
  Key key;
  std::string message;
};

// The box highlight `index` covers: drawn at its button's left and top.
Box highlight_box(const Layout& layout, int index, const Picture& highlight);

// Every problem of the layout on these pictures (none: the player can show
// them): boxes inside the background and inside its outline, the scroller
// large enough and clear of the buttons and their highlights.
std::vector<Problem> check(const Picture& background, const Picture (&highlights)[BUTTON_COUNT],
                           const Layout& layout);

// Where the credits strip's ground colour comes from: the colour that
// covers most of the scroller window in the background (the lowest value
// on a tie), so that strip and background meet without a seam.
uint32_t scroller_ground(const Picture& background, const Box& scroller);

}  // namespace artwork

#endif
