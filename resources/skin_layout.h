// skin_layout.h - where the skin's pieces lie, for the generator that draws
// them, the player that shows them and the tests that check both.
//
// All positions are window pixels with right and bottom exclusive. The
// window is the background's size; the outline stops at OUTLINE_LIMIT, so
// the background's last columns are never visible.
#ifndef RESOURCES_SKIN_LAYOUT_H
#define RESOURCES_SKIN_LAYOUT_H

namespace skin_layout {

struct Box {
  int left, top, right, bottom;
};

// Resource numbers in the program's resource section. The bitmaps have the
// bitmap type; the outline is a data block of type WINDOW_REGION_TYPE.
constexpr unsigned BACKGROUND_BITMAP_ID = 102;
constexpr unsigned WINDOW_REGION_ID = 104;
constexpr unsigned HIGHLIGHT1_BITMAP_ID = 106;
constexpr unsigned HIGHLIGHT0_BITMAP_ID = 107;
constexpr unsigned STRIP_BITMAP_ID = 108;
constexpr char WINDOW_REGION_TYPE[] = "BINARY";

constexpr int BACKGROUND_WIDTH = 381, BACKGROUND_HEIGHT = 463;
constexpr int OUTLINE_LIMIT = 366;  // nothing from this column on is part of the window

// The eye buttons: 0 plays the previous track (the yellow eye on the left),
// 1 the next (the red eye on the right). Each highlight is drawn with its
// top-left corner at its button's left and top, so it may reach a little
// past the button.
constexpr int BUTTON_COUNT = 2;
constexpr Box BUTTONS[BUTTON_COUNT] = {
    {134, 59, 150, 77},
    {175, 62, 187, 78},
};
constexpr int HIGHLIGHT0_WIDTH = 17, HIGHLIGHT0_HEIGHT = 19;
constexpr int HIGHLIGHT1_WIDTH = 11, HIGHLIGHT1_HEIGHT = 16;
constexpr Box HIGHLIGHTS[BUTTON_COUNT] = {
    {BUTTONS[0].left, BUTTONS[0].top, BUTTONS[0].left + HIGHLIGHT0_WIDTH,
     BUTTONS[0].top + HIGHLIGHT0_HEIGHT},
    {BUTTONS[1].left, BUTTONS[1].top, BUTTONS[1].left + HIGHLIGHT1_WIDTH,
     BUTTONS[1].top + HIGHLIGHT1_HEIGHT},
};

// The scroller window inside the speech bubble, and the credits strip that
// rises through it one row per tick. It starts with the strip's first row
// just below the window and stops on the tick that shows the strip's last
// STRIP_LAST_VIEW rows at the window's top, the bubble's cream below them.
constexpr Box SCROLLER_WINDOW = {51, 120, 111, 210};
constexpr int SCROLLER_WIDTH = SCROLLER_WINDOW.right - SCROLLER_WINDOW.left;
constexpr int SCROLLER_HEIGHT = SCROLLER_WINDOW.bottom - SCROLLER_WINDOW.top;
constexpr int STRIP_WIDTH = 60, STRIP_HEIGHT = 1800;
constexpr int STRIP_LAST_VIEW = 69;

static_assert(STRIP_WIDTH == SCROLLER_WIDTH, "the strip fills the scroller window's width");
static_assert(STRIP_LAST_VIEW < SCROLLER_HEIGHT, "the last picture leaves cream below the strip");
static_assert(BUTTONS[0].right <= BUTTONS[1].left, "the two buttons do not overlap");
static_assert(HIGHLIGHTS[1].right <= OUTLINE_LIMIT && SCROLLER_WINDOW.right <= OUTLINE_LIMIT,
              "everything the player draws lies inside the outline's width");

}  // namespace skin_layout

#endif
