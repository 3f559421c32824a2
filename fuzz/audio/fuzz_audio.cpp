// fuzz_audio.cpp - module and stream bytes into the audio layer's loaders.
//
// Every input goes to BASS_MusicLoad and to BASS_StreamCreateFile, as the
// player hands over a track's bytes; whatever loads is played and mixed for a
// while through bass_render (the output device is never started), then
// freed. The stream reads its bytes in place, so they are copied into a block
// of exactly their size: ASan then sees any read past the end.
//
// libopenmpt builds a whole module player before it finds that the bytes are
// none of its formats, which costs more than all the rest of an input; its
// header probe answers that first. One refused input in 16 (by size) still
// goes to BASS_MusicLoad, so that the layer's own refusal stays covered.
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
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio/bass.h"
#include "platform/audio/bass_render.h"

namespace {

// Enough to get past every header and into the decoders' steady state,
// little enough to keep the executions quick.
constexpr int RENDER_FRAMES = 4096;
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

}  // namespace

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
    bass_render(mix, RENDER_FRAMES);
    if (!BASS_MusicFree(music)) abort();
  }

  tracking = vorbis_end != 0;
  HSTREAM stream = BASS_StreamCreateFile(1, bytes, 0, DWORD(size), 0);
  if (stream) {
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, on_end, 0);
    BASS_StreamPlay(stream, 1, 0);
    bass_render(mix, RENDER_FRAMES);
    if (!BASS_StreamFree(stream)) abort();
  }
  free_vorbis_leftovers();
  free(bytes);
  return 0;
}
