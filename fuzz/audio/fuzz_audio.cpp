// fuzz_audio.cpp - module and stream bytes into the audio layer's loaders.
//
// Every input goes to BASS_MusicLoad and to BASS_StreamCreateFile, as the
// player hands over a track's bytes; whatever loads is played and mixed for a
// while through bass_testing::render (the output device is never started),
// then freed. The stream reads its bytes in place, so they are copied into a
// block of exactly their size: ASan then sees any read past the end.
//
// libopenmpt builds a whole module player before it finds that the bytes are
// none of its formats, which costs more than all the rest of an input; its
// header probe answers that first. One refused input in 16 (by size) still
// goes to BASS_MusicLoad, so that the layer's own refusal stays covered.
//
// libopenmpt allocates a 1.3 MB player and 220 KB of mixer state for every
// module it looks at. ASan maps each block over 128 KiB afresh and unmaps it
// when it leaves the quarantine, so every module paid a page fault per 4 KiB
// (more than all of libopenmpt's own work on a small module). The harness's
// operator new therefore keeps such blocks once they are freed and hands them
// out again, poisoned while they wait, cleared as ASan would give them; all
// other allocations stay ASan's, with its checks (new/delete mismatches
// included). A C++ allocation that fails (fuzz.sh caps their size) throws
// std::bad_alloc, as in the player, where ASan's own operator new would
// report it as a crash.
//
// libsndfile leaks what libvorbis set up when it fails to open a damaged Ogg
// Vorbis stream. libFuzzer looks for leaks after an input only until a
// thousand inputs have left more mallocs than frees without LeakSanitizer
// reporting anything (it is told to ignore these, fuzz/lsan.supp); then it
// stops looking until the process exits. So the harness frees the blocks
// libvorbis allocated for a stream and left behind: everything of ours stays
// checked after every input.
#include <libopenmpt/libopenmpt.h>
#include <link.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/audio/bass.h"
#include "platform/audio/bass_testing.h"

namespace {

// Two of the mixer's blocks: enough to get past every header and into the
// decoders' steady state, and a channel that ends in the first block is
// passed over in the second.
constexpr int RENDER_FRAMES = 2048;
int16_t mix[RENDER_FRAMES * 2];

void on_end(HSYNC, DWORD, DWORD, DWORD) {}

// --- libvorbis's leaks -------------------------------------------------------

// Where libvorbis's code is mapped ([0, 0) when it is not loaded).
uintptr_t vorbis_begin = 0;
uintptr_t vorbis_end = 0;

int find_vorbis(dl_phdr_info* info, size_t, void*) {
  const char* name = strrchr(info->dlpi_name, '/');
  if (!name || strncmp(name, "/libvorbis.so", 13) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
    vorbis_begin = info->dlpi_addr + h.p_vaddr;
    vorbis_end = vorbis_begin + h.p_memsz;
  }
  return 1;
}

// Blocks allocated on this thread while a stream is opened, played and freed,
// stored inverted so that LeakSanitizer does not count this table as a
// reference to them. Frees are not tracked: a block the allocator still
// holds as allocated afterwards is checked by its allocation stack (and once
// freed here, an address listed twice is no longer held). Past the table's
// room the blocks go unchecked, and a leak of libvorbis's among them is left
// to the suppression.
constexpr size_t MAX_TRACKED = 1 << 16;
uintptr_t tracked[MAX_TRACKED];
size_t tracked_count = 0;
thread_local bool tracking = false;

void on_malloc(const volatile void* p, size_t) {
  if (!tracking) return;
  if (tracked_count < MAX_TRACKED) tracked[tracked_count] = ~uintptr_t(p);
  tracked_count++;
}

void on_free(const volatile void*) {}

bool allocated_by_vorbis(void* p) {
  void* trace[16];
  int thread;
  size_t frames = __asan_get_alloc_stack(p, trace, 16, &thread);
  for (size_t i = 0; i < frames; i++) {
    uintptr_t pc = uintptr_t(trace[i]);
    if (pc >= vorbis_begin && pc < vorbis_end) return true;
  }
  return false;
}

void free_vorbis_leftovers() {
  tracking = false;
  if (tracked_count > MAX_TRACKED) {
    tracked_count = 0;
    return;
  }
  for (size_t i = 0; i < tracked_count; i++) {
    void* p = reinterpret_cast<void*>(~tracked[i]);
    if (__sanitizer_get_ownership(p) && allocated_by_vorbis(p)) free(p);
  }
  tracked_count = 0;
}

bool worth_loading_as_module(const uint8_t* data, size_t size) {
  int probe =
      openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, data, size, size, nullptr,
                                nullptr, openmpt_error_func_ignore, nullptr, nullptr, nullptr);
  return probe != OPENMPT_PROBE_FILE_HEADER_RESULT_FAILURE || size % 16 == 0;
}

// --- Big blocks kept between inputs -----------------------------------------

// This is the harness's machinery, not code under test: it carries no
// coverage counters, so that the number of allocations an input makes is not
// taken for new behaviour.
#define NOT_FUZZED __attribute__((no_sanitize("coverage")))

// ASan's primary allocator takes blocks up to this size; above it, each is a
// fresh mapping.
constexpr size_t BIG_BLOCK = 128 << 10;
// libopenmpt frees two big blocks per module; the rest is room to spare.
constexpr size_t MAX_KEPT = 16;
// What ASan's malloc writes into a fresh block (malloc_fill_byte and
// max_malloc_fill_size at their defaults); the rest of a fresh mapping is zero.
constexpr unsigned char MALLOC_FILL_BYTE = 0xbe;
constexpr size_t MALLOC_FILL_SIZE = 4096;

struct KeptBlock {
  void* data;
  size_t size;
  bool array;   // from new[]
  bool in_use;  // handed out again
};
KeptBlock kept[MAX_KEPT];
size_t kept_count = 0;
std::mutex kept_lock;

// All allocations go through ASan's aligned operator new at malloc's own
// alignment: ASan then still tells new from new[] from malloc.
constexpr std::align_val_t PLAIN{16};

NOT_FUZZED void* reuse_kept(size_t size, bool array) {
  std::lock_guard<std::mutex> lock(kept_lock);
  for (size_t i = 0; i < kept_count; i++) {
    KeptBlock& k = kept[i];
    if (k.in_use || k.size != size) continue;
    k.in_use = true;
    k.array = array;
    __asan_unpoison_memory_region(k.data, size);
    memset(k.data, 0, size);
    memset(k.data, MALLOC_FILL_BYTE, MALLOC_FILL_SIZE);
    return k.data;
  }
  return nullptr;
}

// Takes a freed big block back into the table; false when it has no room.
NOT_FUZZED bool keep(void* p, size_t size, bool array) {
  std::lock_guard<std::mutex> lock(kept_lock);
  for (size_t i = 0; i < kept_count; i++) {
    KeptBlock& k = kept[i];
    if (k.data != p) continue;
    if (!k.in_use || k.array != array) {
      fprintf(stderr, "fuzz_audio: a kept block freed twice or by the wrong delete\n");
      abort();
    }
    k.in_use = false;
    __asan_poison_memory_region(p, k.size);
    return true;
  }
  if (kept_count == MAX_KEPT) return false;
  kept[kept_count++] = KeptBlock{p, size, array, false};
  __asan_poison_memory_region(p, size);
  return true;
}

NOT_FUZZED void* new_block(size_t size, bool array) {
  if (size >= BIG_BLOCK)
    if (void* p = reuse_kept(size, array)) return p;
  return array ? ::operator new[](size, PLAIN, std::nothrow)
               : ::operator new(size, PLAIN, std::nothrow);
}

NOT_FUZZED void delete_block(void* p, bool array) {
  if (!p) return;
  size_t size = __sanitizer_get_ownership(p) ? __sanitizer_get_allocated_size(p) : 0;
  if (size >= BIG_BLOCK && keep(p, size, array)) return;
  if (array)
    ::operator delete[](p, PLAIN);
  else
    ::operator delete(p, PLAIN);
}

// After an input everything the layer loaded is freed again: a kept block
// still handed out is a leak, which LeakSanitizer cannot see in the table.
NOT_FUZZED void check_kept_blocks() {
  std::lock_guard<std::mutex> lock(kept_lock);
  for (size_t i = 0; i < kept_count; i++) {
    if (!kept[i].in_use) continue;
    fprintf(stderr, "fuzz_audio: a %zu-byte block was not freed\n", kept[i].size);
    abort();
  }
}

}  // namespace

NOT_FUZZED void* operator new(size_t size) {
  void* p = new_block(size, false);
  if (!p) throw std::bad_alloc();
  return p;
}
NOT_FUZZED void* operator new[](size_t size) {
  void* p = new_block(size, true);
  if (!p) throw std::bad_alloc();
  return p;
}
NOT_FUZZED void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return new_block(size, false);
}
NOT_FUZZED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return new_block(size, true);
}
NOT_FUZZED void operator delete(void* p) noexcept { delete_block(p, false); }
NOT_FUZZED void operator delete[](void* p) noexcept { delete_block(p, true); }
NOT_FUZZED void operator delete(void* p, size_t) noexcept { delete_block(p, false); }
NOT_FUZZED void operator delete[](void* p, size_t) noexcept { delete_block(p, true); }
NOT_FUZZED void operator delete(void* p, const std::nothrow_t&) noexcept { delete_block(p, false); }
NOT_FUZZED void operator delete[](void* p, const std::nothrow_t&) noexcept {
  delete_block(p, true);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!BASS_Init(-1, 44100, 0, nullptr)) abort();
  dl_iterate_phdr(find_vorbis, nullptr);
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
  memcpy(bytes, data, size);

  HMUSIC music =
      worth_loading_as_module(data, size) ? BASS_MusicLoad(1, bytes, 0, DWORD(size), 0) : 0;
  // The layer is done with a module's bytes once the load returns.
  memset(bytes, 0xA5, size);
  memcpy(bytes, data, size);
  if (music) {
    BASS_ChannelSetSync(music, BASS_SYNC_END, 0, on_end, 0);
    BASS_MusicPlay(music);
    bass_testing::render(mix, RENDER_FRAMES);
    if (!BASS_MusicFree(music)) abort();
  }

  tracking = vorbis_end != 0;
  HSTREAM stream = BASS_StreamCreateFile(1, bytes, 0, DWORD(size), 0);
  if (stream) {
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, on_end, 0);
    BASS_StreamPlay(stream, 1, 0);
    bass_testing::render(mix, RENDER_FRAMES);
    if (!BASS_StreamFree(stream)) abort();
  }
  free_vorbis_leftovers();
  check_kept_blocks();
  free(bytes);
  return 0;
}
