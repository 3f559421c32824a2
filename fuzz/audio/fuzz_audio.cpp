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
#include <libopenmpt/libopenmpt.h>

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

  HSTREAM stream = BASS_StreamCreateFile(1, bytes, 0, DWORD(size), 0);
  if (stream) {
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, on_end, 0);
    BASS_StreamPlay(stream, 1, 0);
    bass_render(mix, RENDER_FRAMES);
    if (!BASS_StreamFree(stream)) abort();
  }
  free(bytes);
  return 0;
}
