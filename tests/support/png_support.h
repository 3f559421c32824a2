// png_support.h - pictures for the tests of a disk's artwork, written as PNG.
#ifndef TESTS_SUPPORT_PNG_SUPPORT_H
#define TESTS_SUPPORT_PNG_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>

namespace png_test {

// An RGB PNG of width by height pixels, each 0xRRGGBB as colour(x, y) gives
// it; false when it cannot be written.
bool write_png(const std::string& path, int width, int height,
               const std::function<uint32_t(int x, int y)>& colour);

}  // namespace png_test

#endif
