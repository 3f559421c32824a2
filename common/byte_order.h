// byte_order.h - little-endian numbers in byte buffers, assembled and taken
// apart byte by byte, so they read the same on any host and at any alignment.
// Every file format of the project (RAR, BMP, region data, XM, WAV) stores its
// numbers this way.
#ifndef COMMON_BYTE_ORDER_H
#define COMMON_BYTE_ORDER_H

#include <cstdint>
#include <vector>

namespace byte_order {

inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  store_le16(p, v);
  store_le16(p + 2, v >> 16);
}

inline void append_le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  append_le16(out, v);
  append_le16(out, v >> 16);
}

}  // namespace byte_order

#endif
