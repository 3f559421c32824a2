// Regions: built from rectangles and from RGNDATA bytes, hit-tested at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Checks region objects through PtInRegion, with regions made either from two corners or from a
// hand-built byte block. region_block lays out a header followed by the rectangles, region_from
// hands those bytes to ExtCreateRegion, and a Region then owns the handle until the test ends. The
// header size and type can be overridden, and the size passed to region_from is separate from the
// block's real length, so that a refusal case can break one thing at a time.
std::vector<char> region_block(const std::vector<RECT>& rects, DWORD header_size = 32,
                               DWORD type = RDH_RECTANGLES) {
  RGNDATAHEADER header = {header_size,
                          type,
                          static_cast<DWORD>(rects.size()),
                          static_cast<DWORD>(rects.size() * sizeof(RECT)),
                          {0, 0, 0, 0}};
  std::vector<char> block(sizeof header + rects.size() * sizeof(RECT));
  std::memcpy(block.data(), &header, sizeof header);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!rects.empty())
    std::memcpy(block.data() + sizeof header, rects.data(), rects.size() * sizeof(RECT));
  return block;
}

// Deletes the region when the test ends.
struct Region {
  HRGN handle;
  explicit Region(HRGN h) : handle(h) {}
  ~Region() { DeleteObject(handle); }
  operator HRGN() const { return handle; }
};

HRGN region_from(const std::vector<char>& block, DWORD size) {
  return ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(block.data()));
}

struct Probe {
  int x, y;
  bool inside;
};

TEST(Region, RectangleHoldsLeftAndTopButNotRightAndBottom) {
  Region region(CreateRectRgn(134, 59, 150, 77));
  // The 16 by 18 rectangle's last inside point is (149, 76); each false probe lies one step past
  // an edge.
  const Probe probes[] = {
      {134, 59, true},  {149, 76, true},  {150, 59, false}, {134, 77, false},
      {133, 59, false}, {134, 58, false}, {149, 77, false}, {150, 76, false},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(PtInRegion(region, p.x, p.y) != 0, p.inside) << p.x << "," << p.y;
}

TEST(Region, ReversedCornersAreNormalisedAndEmptyHoldsNothing) {
  // The corners (20, 30) and (10, 5) give left 10, top 5, right 20 and bottom 30, so the first
  // corner named becomes the excluded one.
  Region reversed(CreateRectRgn(20, 30, 10, 5));
  EXPECT_TRUE(PtInRegion(reversed, 10, 5));
  EXPECT_FALSE(PtInRegion(reversed, 20, 30));
  // Left equals right, so the width is zero although the height is 4.
  Region empty(CreateRectRgn(5, 5, 5, 9));
  EXPECT_FALSE(PtInRegion(empty, 5, 5));
  EXPECT_FALSE(PtInRegion(nullptr, 0, 0));
}

// Two bands, the first with two rectangles: an L with a notch.
TEST(Region, BlockOfBandsHitTestsEveryEdge) {
  std::vector<char> block = region_block({{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 30, 8}});
  Region region(region_from(block, static_cast<DWORD>(block.size())));
  ASSERT_NE(region.handle, nullptr);
  const Probe probes[] = {
      {0, 0, true},  {9, 4, true},  {10, 0, false}, {19, 4, false},
      {20, 0, true}, {29, 4, true}, {30, 0, false}, {15, 5, true},
      {29, 7, true}, {0, 8, false}, {-1, 6, false}, {15, -1, false},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(PtInRegion(region, p.x, p.y) != 0, p.inside) << p.x << "," << p.y;
}

TEST(Region, BlockOutOfBandOrderStillHitTests) {
  // The lower band comes first; each probe falls in a different rectangle, so neither may be lost.
  std::vector<char> block = region_block({{0, 5, 30, 8}, {20, 0, 30, 5}});
  Region region(region_from(block, static_cast<DWORD>(block.size())));
  ASSERT_NE(region.handle, nullptr);
  EXPECT_TRUE(PtInRegion(region, 25, 2));
  EXPECT_TRUE(PtInRegion(region, 1, 6));
}

TEST(Region, MalformedBlocksAreRefused) {
  std::vector<char> good = region_block({{0, 0, 10, 5}, {0, 5, 30, 8}});
  DWORD size = static_cast<DWORD>(good.size());
  EXPECT_EQ(region_from(good, size - 1), nullptr) << "count runs past the given size";
  EXPECT_EQ(region_from(good, 31), nullptr) << "shorter than the header";
  std::vector<char> wrong_header = region_block({{0, 0, 10, 5}}, 40);
  EXPECT_EQ(region_from(wrong_header, static_cast<DWORD>(wrong_header.size())), nullptr);
  std::vector<char> wrong_type = region_block({{0, 0, 10, 5}}, 32, 2);
  EXPECT_EQ(region_from(wrong_type, static_cast<DWORD>(wrong_type.size())), nullptr);
  std::vector<char> huge = good;
  // The product is 0x100000010, whose low 32 bits are 16, so a wrapped size would seem to fit the
  // block's 32 bytes of rectangles.
  DWORD count = 0x10000001u;  // count * 16 wraps around 32 bits
  // The count is the header's third DWORD, at byte 8.
  std::memcpy(huge.data() + 8, &count, 4);
  EXPECT_EQ(region_from(huge, size), nullptr);
  // Even a transform that changes nothing is refused.
  XFORM identity = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(ExtCreateRegion(&identity, size, reinterpret_cast<const RGNDATA*>(good.data())),
            nullptr);
  EXPECT_EQ(ExtCreateRegion(nullptr, size, nullptr), nullptr);
}

TEST(Region, EmptyBlockIsAnEmptyRegion) {
  std::vector<char> block = region_block({});
  Region region(region_from(block, static_cast<DWORD>(block.size())));
  ASSERT_NE(region.handle, nullptr);
  EXPECT_FALSE(PtInRegion(region, 0, 0));
}

}  // namespace
