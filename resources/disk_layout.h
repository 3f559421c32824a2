// disk_layout.h - where the buttons and the scroller window of the disk the
// player is built with lie: the robot's (skin_layout.h) for a disk without
// artwork, else where its manifest's [artwork] puts them. disk-generate
// writes the boxes (disk/buttons.inc, disk/scroller.inc) when the build is
// configured, after checking them against the artwork.
#ifndef RESOURCES_DISK_LAYOUT_H
#define RESOURCES_DISK_LAYOUT_H

#include "resources/skin_layout.h"

namespace disk_layout {

using skin_layout::Box;

// 0 plays the previous track, 1 the next; each highlight is drawn at its
// button's left and top.
constexpr Box BUTTONS[skin_layout::BUTTON_COUNT] = {
#include "disk/buttons.inc"
};

// The credits strip rises through it, and is as wide as it.
constexpr Box SCROLLER_WINDOW =
#include "disk/scroller.inc"
    ;
constexpr int SCROLLER_WIDTH = SCROLLER_WINDOW.right - SCROLLER_WINDOW.left;
constexpr int SCROLLER_HEIGHT = SCROLLER_WINDOW.bottom - SCROLLER_WINDOW.top;

static_assert(skin_layout::STRIP_LAST_VIEW < SCROLLER_HEIGHT,
              "the last picture leaves the background below the strip");

}  // namespace disk_layout

#endif
