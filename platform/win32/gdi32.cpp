// gdi32.cpp - memory drawing contexts, bitmaps, regions and the plain copy.
//
// A bitmap is an SDL surface in the layer's one pixel layout; a drawing
// context is a target surface plus a clip rectangle; a region is a list of
// rectangles in Win32's band order. Only SRCCOPY exists.
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cstring>

namespace {

Win32GdiObject black_brush = {GdiKind::BRUSH, true, nullptr, nullptr, {}, {}, nullptr, 0, 0, 0};

// A memory context starts with a 1 by 1 bitmap selected, as on Win32.
Win32GdiObject default_bitmap = {GdiKind::BITMAP, true, nullptr, nullptr, {}, {}, nullptr, 0, 0, 0};

Win32GdiObject* new_object(GdiKind kind) {
  Win32GdiObject* object = new Win32GdiObject{};
  object->kind = kind;
  return object;
}

SDL_Surface* default_bitmap_pixels() {
  if (!default_bitmap.pixels) default_bitmap.pixels = win32_sdl::create_surface(1, 1);
  return default_bitmap.pixels;
}

RECT surface_rect(const SDL_Surface* surface) { return RECT{0, 0, surface->w, surface->h}; }

}  // namespace

namespace win32_sdl {

SDL_Surface* create_surface(int width, int height) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, WIN32_PIXEL_FORMAT);
  if (surface) SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
  return surface;
}

RECT intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool is_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

void fill_rect(SDL_Surface* surface, const RECT& r, BYTE red, BYTE green, BYTE blue) {
  RECT clipped = intersect(r, surface_rect(surface));
  if (is_empty(clipped)) return;
  SDL_Rect area = {clipped.left, clipped.top, clipped.right - clipped.left,
                   clipped.bottom - clipped.top};
  SDL_FillRect(surface, &area, SDL_MapRGB(surface->format, red, green, blue));
}

bool region_contains(HRGN region, int x, int y) {
  if (!region || region->kind != GdiKind::REGION) return false;
  for (const RECT& r : region->rects) {
    if (r.top > y) break;  // bands are sorted by top
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

}  // namespace win32_sdl

HGDIOBJ GetStockObject(int index) { return index == BLACK_BRUSH ? &black_brush : nullptr; }

HDC CreateCompatibleDC(HDC) {
  SDL_Surface* pixels = default_bitmap_pixels();
  if (!pixels) return nullptr;
  return new Win32Dc{pixels, &default_bitmap, nullptr, surface_rect(pixels)};
}

BOOL DeleteDC(HDC dc) {
  if (!dc || dc->window) return 0;  // a window's own context goes with the window
  if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selected_into = nullptr;
  delete dc;
  return 1;
}

// Selecting a bitmap makes it the context's drawing surface; a bitmap can be
// selected into one memory context at a time, as on Win32.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !object || dc->window || object->kind != GdiKind::BITMAP) return nullptr;
  if (object->selected_into && object->selected_into != dc) return nullptr;
  HBITMAP previous = dc->bitmap;
  if (previous && !previous->stock) previous->selected_into = nullptr;
  SDL_Surface* pixels = object->stock ? default_bitmap_pixels() : object->pixels;
  if (!object->stock) object->selected_into = dc;
  dc->bitmap = object;
  dc->target = pixels;
  dc->clip = surface_rect(pixels);
  return previous;
}

// Bitmaps are held in the display's 32-bit layout, like a Win32 bitmap loaded
// for the screen, so that is the depth reported whatever the resource stored.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  if (!object || object->kind != GdiKind::BITMAP) return 0;
  if (!out) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  SDL_Surface* pixels = object->stock ? default_bitmap_pixels() : object->pixels;
  BITMAP description = {};
  description.bmWidth = pixels->w;
  description.bmHeight = pixels->h;
  description.bmWidthBytes = pixels->w * 4;
  description.bmPlanes = 1;
  description.bmBitsPixel = 32;
  std::memcpy(out, &description, sizeof description);
  return sizeof(BITMAP);
}

// Copies the source rectangle to (x, y). Source pixels outside the source
// bitmap are not drawn, and nothing lands outside the destination's clip.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  if (!dest || !src || rop != SRCCOPY || !dest->target || !src->target) return 0;
  RECT from = win32_sdl::intersect(RECT{src_x, src_y, src_x + width, src_y + height},
                                   surface_rect(src->target));
  RECT to = {from.left - src_x + x, from.top - src_y + y, from.right - src_x + x,
             from.bottom - src_y + y};
  to = win32_sdl::intersect(to, win32_sdl::intersect(dest->clip, surface_rect(dest->target)));
  if (win32_sdl::is_empty(to)) return 1;
  int from_x = to.left - x + src_x;
  int from_y = to.top - y + src_y;
  size_t row_bytes = static_cast<size_t>(to.right - to.left) * 4;
  for (int row = 0; row < to.bottom - to.top; row++) {
    const Uint8* source_row = static_cast<const Uint8*>(src->target->pixels) +
                              static_cast<size_t>(from_y + row) * src->target->pitch + from_x * 4;
    Uint8* dest_row = static_cast<Uint8*>(dest->target->pixels) +
                      static_cast<size_t>(to.top + row) * dest->target->pitch + to.left * 4;
    std::memmove(dest_row, source_row, row_bytes);
  }
  return 1;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  Win32GdiObject* region = new_object(GdiKind::REGION);
  RECT r = {std::min(left, right), std::min(top, bottom), std::max(left, right),
            std::max(top, bottom)};
  region->bounds = RECT{0, 0, 0, 0};
  if (!win32_sdl::is_empty(r)) {
    region->rects.push_back(r);
    region->bounds = r;
  }
  return region;
}

// Takes the rectangles of a RGNDATA block as they stand: the block must hold
// them in band order without overlaps, as GetRegionData writes them. Only the
// absent (identity) transformation is supported. Empty rectangles are skipped.
HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data) {
  if (transform || !data || size < sizeof(RGNDATAHEADER)) return nullptr;
  const RGNDATAHEADER& header = data->rdh;
  if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES) return nullptr;
  if (header.nCount > (size - sizeof(RGNDATAHEADER)) / sizeof(RECT)) return nullptr;
  Win32GdiObject* region = new_object(GdiKind::REGION);
  region->bounds = RECT{0, 0, 0, 0};
  const char* bytes = reinterpret_cast<const char*>(data) + sizeof(RGNDATAHEADER);
  for (DWORD i = 0; i < header.nCount; i++) {
    RECT r;
    std::memcpy(&r, bytes + i * sizeof(RECT), sizeof r);
    if (win32_sdl::is_empty(r)) continue;
    if (region->rects.empty()) {
      region->bounds = r;
    } else {
      region->bounds =
          RECT{std::min(region->bounds.left, r.left), std::min(region->bounds.top, r.top),
               std::max(region->bounds.right, r.right), std::max(region->bounds.bottom, r.bottom)};
    }
    region->rects.push_back(r);
  }
  // Hit tests stop at the first band below the point, so keep the band order
  // even for a block that was written out of order.
  std::stable_sort(region->rects.begin(), region->rects.end(), [](const RECT& a, const RECT& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  return region;
}

BOOL PtInRegion(HRGN region, int x, int y) {
  return win32_sdl::region_contains(region, x, y) ? 1 : 0;
}

// Stock objects are never deleted; a bitmap still selected into a context and
// a region that belongs to a window refuse, as on Win32.
BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return 0;
  if (object->stock) return 1;
  if (object->selected_into || object->owner) return 0;
  if (object->pixels) SDL_FreeSurface(object->pixels);
  delete object;
  return 1;
}
