#include "musicdisk/rar/audio_unpack.h"

#include <cstdlib>
#include <cstring>

#include "musicdisk/rar/bit_input.h"
#include "musicdisk/rar/code_tables.h"
#include "musicdisk/rar/lz_unpack.h"
#include "musicdisk/rar/rar20_format.h"
#include "musicdisk/rar/rar_testing.h"
#include "musicdisk/rar/unpack_state.h"

namespace rar {

// The predictor step of one byte on channel v. Always inlined: in the
// decoding loop a call would keep channel_delta in memory.
__attribute__((always_inline)) static inline uint8_t predict_byte(AudioChannel& v,
                                                                  int32_t& channel_delta,
                                                                  uint32_t symbol) {
  return audio_step(v, channel_delta, audio_prediction(v, channel_delta), symbol);
}

uint8_t decode_audio_byte(uint32_t symbol) {
  UnpackState& u = unpack_state;
  return predict_byte(u.audio_channels[u.current_channel], u.channel_delta, symbol);
}

// As decode_lz_symbols in lz_unpack.cpp: positions, counters and the shared
// delta stay in locals while the window is written.
void decode_audio_symbols(int64_t stop, OutputCursor& out) {
  UnpackState& u = unpack_state;
  uint8_t* const w = out.bytes;
  const uint32_t mask = out.mask;
  BitRegister in = load_bit_register();
  uint32_t win_pos = out.pos;
  int64_t remaining = unpack_remaining;
  int32_t channel = u.current_channel;
  const int32_t channel_count = u.channel_count;
  int32_t channel_delta = u.channel_delta;
  int new_tables = 0;

  do {
    // Each symbol is one code and adds one byte.
    int32_t group = symbols_before_refill(in, MAX_CODE_BITS);
    int64_t before_stop = remaining - stop;
    if (before_stop < group) group = int32_t(before_stop > 1 ? before_stop : 1);
    do {
      win_pos &= mask;
      if (in.count < MAX_CODE_BITS) top_up(in);
      uint32_t s = take_symbol(in, u.audio_tables[channel]);
      if (s == AUDIO_NEW_TABLES) {
        new_tables = 1;
        break;
      }
      w[win_pos++] = predict_byte(u.audio_channels[channel], channel_delta, s);
      if (++channel >= channel_count) channel = 0;
      remaining--;
    } while (--group > 0);
  } while (!new_tables && remaining > stop && !refill_due(in));

  store_bit_register(in);
  out.pos = win_pos;
  unpack_remaining = remaining;
  u.current_channel = channel;
  u.channel_delta = channel_delta;
  if (new_tables) read_code_tables();
}

}  // namespace rar
