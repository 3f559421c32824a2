// Bitmaps and memory drawing contexts: sizes, selection rules, refusals.
#include <gtest/gtest.h>

#include "platform/win32/win32.h"

namespace {

// A null module name means the running program, so the bitmaps must be linked into the test
// executable under these numbers.
HBITMAP load(unsigned id) { return LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id)); }

TEST(Gdi, GetObjectDescribesTheBitmap) {
  HBITMAP strip = load(108);
  ASSERT_NE(strip, nullptr);
  // Without a buffer the call returns the size one would need.
  EXPECT_EQ(GetObjectA(strip, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
  BITMAP description = {};
  EXPECT_EQ(GetObjectA(strip, sizeof description - 1, &description), 0) << "too small a buffer";
  EXPECT_EQ(GetObjectA(strip, sizeof description, &description), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(description.bmWidth, 60);
  EXPECT_EQ(description.bmHeight, 1800);
  EXPECT_EQ(description.bmPlanes, 1);
  HRGN region = CreateRectRgn(0, 0, 1, 1);
  EXPECT_EQ(GetObjectA(region, sizeof description, &description), 0) << "not a bitmap";
  DeleteObject(region);
  DeleteObject(strip);
}

TEST(Gdi, BitmapGoesIntoOneContextAtATime) {
  HBITMAP bitmap = load(106);
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  // Selecting returns the bitmap held before, kept here so it can be put back.
  HGDIOBJ original = SelectObject(first, bitmap);
  EXPECT_NE(original, nullptr) << "a new context holds a default bitmap";
  // A refusal leaves the second context as it was: the later select on it returns the default
  // bitmap, the same handle that the first context started with.
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
  EXPECT_EQ(SelectObject(first, original), bitmap);
  EXPECT_EQ(SelectObject(second, bitmap), original);
  // The context goes first, because a bitmap still selected cannot be deleted.
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_TRUE(DeleteObject(bitmap)) << "deleting the context released it";
  EXPECT_TRUE(DeleteDC(first));
}

TEST(Gdi, OnlyPlainCopiesBetweenContexts) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = load(107);
  SelectObject(dc, bitmap);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 4, 4, dc, 0, 0, 0x00EE0086u)) << "SRCPAINT";
  EXPECT_FALSE(BitBlt(dc, 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY));
  // Source and destination may be the same context and overlap, here in the 2 by 2 pixels from
  // (2,2).
  EXPECT_TRUE(BitBlt(dc, 0, 0, 4, 4, dc, 2, 2, SRCCOPY));
  DeleteDC(dc);
  DeleteObject(bitmap);
}

TEST(Gdi, StockObjects) {
  HGDIOBJ brush = GetStockObject(BLACK_BRUSH);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), brush);
  // Reports success but leaves the shared brush in place.
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), brush) << "stock objects survive deletion";
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  // Identifiers other than the arrow's can give null.
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(32513)), nullptr);
}

}  // namespace
