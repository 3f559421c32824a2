// kernel32.cpp - the module, the tick count and the resource lookups.
//
// The only module is the program itself; its resources are the table the
// build compiled in (resources/resource_table.h). Names and types are looked
// up as numbers (MAKEINTRESOURCEA) or, for types, as names compared without
// regard to case; the "#123" spelling of a number is not supported.
#include "platform/win32/win32_internal.h"

#include <chrono>
#include <strings.h>

#include "resources/resource_table.h"

struct Win32Module {
  int unused;
};

namespace {

Win32Module program_module;

bool is_number(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }
unsigned number_of(LPCSTR name) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)); }

}  // namespace

bool win32_sdl::type_matches(const resources::Entry& entry, LPCSTR type) {
  if (is_number(type)) return entry.type_name == nullptr && entry.type_id == number_of(type);
  return entry.type_name != nullptr && strcasecmp(entry.type_name, type) == 0;
}

namespace {

const resources::Entry* find_entry(LPCSTR name, LPCSTR type) {
  if (!name || !type || !is_number(name)) return nullptr;
  unsigned count = 0;
  const resources::Entry* entries = win32_sdl::resource_entries(count);
  for (unsigned i = 0; i < count; i++) {
    const resources::Entry& entry = entries[i];
    if (entry.id == number_of(name) && win32_sdl::type_matches(entry, type)) return &entry;
  }
  return nullptr;
}

const resources::Entry* entry_of(HRSRC resource) {
  return reinterpret_cast<const resources::Entry*>(resource);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR module_name) { return module_name ? nullptr : &program_module; }

DWORD GetTickCount() {
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (module && module != &program_module) return nullptr;
  return reinterpret_cast<HRSRC>(const_cast<resources::Entry*>(find_entry(name, type)));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource || !entry_of(resource)->bytes) return nullptr;
  return reinterpret_cast<HGLOBAL>(resource);
}

LPVOID LockResource(HGLOBAL loaded) {
  if (!loaded) return nullptr;
  return const_cast<unsigned char*>(reinterpret_cast<const resources::Entry*>(loaded)->bytes);
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? entry_of(resource)->size : 0; }

// Resources live in the executable's image; there is nothing to release.
// Like Win32's, the result is 0.
BOOL FreeResource(HGLOBAL) { return 0; }

// Decoded by SDL's own BMP loader, then held in the layer's pixel layout.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  if (!instance) return nullptr;  // no system bitmaps
  const resources::Entry* entry = find_entry(name, MAKEINTRESOURCEA(resources::TYPE_BITMAP));
  if (!entry || !entry->bytes) return nullptr;
  SDL_Surface* decoded =
      SDL_LoadBMP_RW(SDL_RWFromConstMem(entry->bytes, static_cast<int>(entry->size)), 1);
  if (!decoded) return nullptr;
  SDL_Surface* pixels = SDL_ConvertSurfaceFormat(decoded, WIN32_PIXEL_FORMAT, 0);
  SDL_FreeSurface(decoded);
  if (!pixels) return nullptr;
  SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
  Win32GdiObject* bitmap = new Win32GdiObject{};
  bitmap->kind = GdiKind::BITMAP;
  bitmap->pixels = pixels;
  return bitmap;
}
