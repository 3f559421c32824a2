// compressor_data.h - deterministic test inputs for the compressor: text
// with repeats, sampled sound, noise, and mixes of them.
#ifndef TESTS_RAR_ENCODER_COMPRESSOR_DATA_H
#define TESTS_RAR_ENCODER_COMPRESSOR_DATA_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace compressor_test {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

// Words from a small vocabulary: literals and matches at all distances.
inline Bytes text_bytes(size_t size, uint32_t seed) {
  static const char* words[] = {"the ",    "player ", "archive ", "window ",  "robot ",
                                "speech ", "bubble ", "track ",   "module ",  "stream ",
                                "of ",     "and ",    "\n",       "credits ", "scrolls "};
  Random r{seed * 2654435761u + 7};
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = words[r.next() % 15];
    while (*w) out.push_back(uint8_t(*w++));
    if (r.next() % 11 == 0) out.push_back(uint8_t('0' + r.next() % 10));
  }
  out.resize(size);
  return out;
}

// 16-bit stereo samples: two tones and a little noise, the kind of data
// audio mode is for.
inline Bytes pcm_bytes(size_t size, uint32_t seed) {
  Random r{seed * 2654435761u + 3};
  Bytes out(size);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    double t = double(i / 4) / 44100.0;
    double s = 0.4 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 331.0 * t);
    int left = int(s * 20000) + int(r.next() % 64) - 32;
    int right = int(s * 15000) + int(r.next() % 64) - 32;
    out[i] = uint8_t(left);
    out[i + 1] = uint8_t(left >> 8);
    out[i + 2] = uint8_t(right);
    out[i + 3] = uint8_t(right >> 8);
  }
  return out;
}

inline Bytes noise_bytes(size_t size, uint32_t seed) {
  Random r{seed * 2654435761u + 11};
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(r.next() >> 24);
  return out;
}

// Text, sound, noise and zeros in turns of 20 to 300 KiB, so that one member
// switches between LZ and audio blocks.
inline Bytes mixed_bytes(size_t size, uint32_t seed) {
  Random r{seed * 2654435761u + 5};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    size_t part = 20000 + r.next() % 300000;
    Bytes piece;
    switch (r.next() % 4) {
      case 0:
        piece = text_bytes(part, r.next());
        break;
      case 1:
        piece = pcm_bytes(part & ~size_t(3), r.next());
        break;
      case 2:
        piece = noise_bytes(part / 4, r.next());
        break;
      default:
        piece.assign(part / 8, 0);
        break;
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(size);
  return out;
}

// Data built so that every kind of LZ symbol is the cheapest somewhere:
// far copies (with both length bonuses), rows that repeat the row above in
// the same pieces (repeat-last and old distances), and byte pairs close by.
inline Bytes every_kind_of_match() {
  Bytes out = noise_bytes(300000, 9);
  Random r{77};
  auto copy = [&](size_t distance, size_t length) {
    for (size_t k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
  };
  auto noise = [&](size_t n) {
    for (size_t k = 0; k < n; k++) out.push_back(uint8_t(r.next() >> 24));
  };
  copy(290000, 40);  // distance >= 0x40000
  noise(7);
  copy(9000, 30);  // distance >= 0x2000
  noise(5);
  for (int row = 0; row < 300; row++) {  // rows of 32: 12 copied, 4 new, 12 copied, 4 new
    copy(32, 12);
    noise(4);
    copy(32, 12);
    noise(4);
  }
  for (int k = 0; k < 2000; k++) {  // pairs repeated a few bytes later
    noise(3);
    copy(3 + r.next() % 60, 2);
  }
  return out;
}

// A tracker module's layout in small: a header, pattern rows of 5-byte cells
// that repeat rows a few rows up with changes, then samples, 8-bit ones
// stored as deltas and 16-bit ones, mono or stereo, with silence between;
// pieces of 1 to 6 KiB, so that LZ and audio mode take turns.
inline Bytes module_bytes(size_t size, uint32_t seed) {
  Random r{seed * 2654435761u + 13};
  Bytes out = text_bytes(600, seed);
  while (out.size() < size) {
    size_t part = 1024 + r.next() % 5120;
    size_t start = out.size();
    switch (r.next() % 4) {
      case 0:  // patterns: 4 channels x 5 bytes a row, rows echoing 4 or 8 rows up
        while (out.size() - start < part) {
          size_t row = 20, back = (r.next() % 2 ? 4 : 8) * row;
          for (size_t k = 0; k < row; k++)
            out.push_back(out.size() >= start + back && r.next() % 8
                              ? out[out.size() - back]
                              : uint8_t(r.next() % 5 ? 0x80 | (r.next() % 4) : r.next() % 96));
        }
        break;
      case 1: {  // 8-bit sample as deltas
        int previous = 0;
        for (size_t k = 0; k < part; k++) {
          int v =
              int(100 * std::sin(double(k) * (0.05 + 0.01 * (seed % 5)))) + int(r.next() % 7) - 3;
          out.push_back(uint8_t(v - previous));
          previous = v;
        }
        break;
      }
      case 2: {  // 16-bit, stereo or mono
        Bytes pcm = pcm_bytes(part & ~size_t(3), r.next());
        if (r.next() % 2)
          for (size_t k = 2; k + 2 <= pcm.size(); k += 4)
            pcm[k] = pcm[k - 2], pcm[k + 1] = pcm[k - 1];
        out.insert(out.end(), pcm.begin(), pcm.end());
        break;
      }
      default:
        out.insert(out.end(), part / 4, 0);
        break;
    }
  }
  out.resize(size);
  return out;
}

}  // namespace compressor_test

#endif
