// Resource lookups in the embedded table, and the hooks that take one away.
#include "tests/platform/win32/window_fixture.h"

#include <cstring>

namespace {

// Looks up numbered resources in the program's module and loads them as raw blocks or bitmaps. A
// raw block goes through find, load and lock in that order, while LoadBitmapA takes the number
// directly. Two tests use hooks that change the table for later lookups: a dropped entry is no
// longer found, a broken one is found but fails to load. The fixture calls restore_resources()
// before and after each test, so that such changes do not reach the next one.
class Resources : public WindowTest {};

HMODULE program() { return GetModuleHandleA(nullptr); }

TEST_F(Resources, RegionBlockIsFoundByNumberAndTypeName) {
  HRSRC found = FindResourceA(program(), MAKEINTRESOURCEA(104), "BINARY");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(104), "binary"), found)
      << "type names ignore case";
  HGLOBAL loaded = LoadResource(program(), found);
  ASSERT_NE(loaded, nullptr);
  const auto* header = static_cast<const RGNDATAHEADER*>(LockResource(loaded));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->dwSize, 32u);
  // The block is a 32-byte header and 16 bytes per RECT, so three rectangles would make 80 bytes.
  EXPECT_EQ(SizeofResource(program(), found), 32 + header->nCount * 16);
  // FreeResource reports success as 0.
  EXPECT_EQ(FreeResource(loaded), 0);
}

TEST_F(Resources, LookupsThatFindNothing) {
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(105), "BINARY"), nullptr);
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(104), "WAVE"), nullptr);
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(104), MAKEINTRESOURCEA(2)), nullptr)
      << "not a bitmap";
  // A string is a name, so "104" does not match the number 104.
  EXPECT_EQ(FindResourceA(program(), "104", "BINARY"), nullptr) << "names are numbers";
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(LoadResource(program(), nullptr), nullptr);
  EXPECT_EQ(SizeofResource(program(), nullptr), 0u);
  EXPECT_EQ(LoadBitmapA(program(), MAKEINTRESOURCEA(104)), nullptr) << "not a bitmap";
  EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(102)), nullptr) << "no system bitmaps";
}

TEST_F(Resources, EverySkinBitmapLoadsAtItsSize) {
  struct Case {
    unsigned id;
    LONG width, height;
  } cases[] = {{102, 381, 463}, {107, 17, 19}, {106, 11, 16}, {108, 60, 1800}};
  for (const Case& c : cases) {
    HBITMAP bitmap = LoadBitmapA(program(), MAKEINTRESOURCEA(c.id));
    ASSERT_NE(bitmap, nullptr) << c.id;
    BITMAP description = {};
    // The description starts zeroed, so a call that fills in nothing shows up as a size mismatch.
    GetObjectA(bitmap, sizeof description, &description);
    EXPECT_EQ(description.bmWidth, c.width) << c.id;
    EXPECT_EQ(description.bmHeight, c.height) << c.id;
    DeleteObject(bitmap);
  }
}

TEST_F(Resources, DroppedResourceIsNotFoundUntilRestored) {
  // The hook takes the type as well as the number; 2 is the bitmap type.
  win32_testing::drop_resource(107, MAKEINTRESOURCEA(2));
  win32_testing::drop_resource(104, "BINARY");
  EXPECT_EQ(LoadBitmapA(program(), MAKEINTRESOURCEA(107)), nullptr);
  HBITMAP other = LoadBitmapA(program(), MAKEINTRESOURCEA(102));
  EXPECT_NE(other, nullptr) << "the others stay";
  EXPECT_EQ(FindResourceA(program(), MAKEINTRESOURCEA(104), "BINARY"), nullptr);
  win32_testing::restore_resources();
  HBITMAP back = LoadBitmapA(program(), MAKEINTRESOURCEA(107));
  EXPECT_NE(back, nullptr);
  DeleteObject(other);
  DeleteObject(back);
  EXPECT_NE(FindResourceA(program(), MAKEINTRESOURCEA(104), "BINARY"), nullptr);
}

TEST_F(Resources, BrokenResourceIsFoundButDoesNotLoad) {
  win32_testing::break_resource(104, "BINARY");
  win32_testing::break_resource(108, MAKEINTRESOURCEA(2));
  // Finding only locates the entry, so the failure appears first at the load.
  HRSRC found = FindResourceA(program(), MAKEINTRESOURCEA(104), "BINARY");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(LoadResource(program(), found), nullptr);
  EXPECT_EQ(LoadBitmapA(program(), MAKEINTRESOURCEA(108)), nullptr);
}

}  // namespace
