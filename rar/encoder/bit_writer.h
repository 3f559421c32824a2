// bit_writer.h - an output bit stream, most significant bit of each byte
// first, as the RAR 2.0 decoder reads it.
#ifndef RAR_ENCODER_BIT_WRITER_H
#define RAR_ENCODER_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rar {
inline namespace encoder {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t pending = 0;   // bits not yet in `bytes`, right-aligned
  int pending_count = 0;  // how many; below 32 between calls
};

// Appends the low `count` bits of `value` (count 0..32), first bit the highest.
// Whole bytes go out four at a time: a byte at a time costs a vector append
// per symbol.
inline void put_bits(BitWriter& w, uint32_t value, int count) {
  w.pending = (w.pending << count) | (value & uint32_t((uint64_t(1) << count) - 1));
  w.pending_count += count;
  if (w.pending_count >= 32) {
    w.pending_count -= 32;
    uint32_t word = uint32_t(w.pending >> w.pending_count);
    for (int shift = 24; shift >= 0; shift -= 8) w.bytes.push_back(uint8_t(word >> shift));
  }
}

// Appends many short codes to a BitWriter, for the loops over a block's
// symbols: put_bits keeps its bits in the writer and appends byte by byte,
// which costs loads, stores and a vector append per byte for every symbol.
// Here the bits stay in a register, whole words go to a buffer of its own,
// and the buffer joins the writer's bytes a few KiB at a time and when done.
class BulkBitWriter {
 public:
  explicit BulkBitWriter(BitWriter& w) : w_(w), pending_(w.pending), count_(w.pending_count) {}
  BulkBitWriter(const BulkBitWriter&) = delete;
  BulkBitWriter& operator=(const BulkBitWriter&) = delete;
  ~BulkBitWriter() {
    hand_over();
    w_.pending = pending_;
    w_.pending_count = count_;
  }

  // As put_bits.
  void put(uint32_t value, int count) {
    pending_ = (pending_ << count) | (value & uint32_t((uint64_t(1) << count) - 1));
    count_ += count;
    if (count_ >= 32) {
      count_ -= 32;
      uint32_t word = uint32_t(pending_ >> count_);
      for (int k = 0; k < 4; k++) buffer_[used_ + k] = uint8_t(word >> (24 - 8 * k));
      used_ += 4;
      if (used_ == sizeof buffer_) hand_over();
    }
  }

 private:
  void hand_over() {
    w_.bytes.insert(w_.bytes.end(), buffer_, buffer_ + used_);
    used_ = 0;
  }

  BitWriter& w_;
  uint64_t pending_;
  int count_;
  size_t used_ = 0;
  uint8_t buffer_[4096];
};

// Pads the last byte with zero bits and hands out every byte.
inline void flush_bits(BitWriter& w) {
  if (w.pending_count % 8) put_bits(w, 0, 8 - w.pending_count % 8);
  while (w.pending_count >= 8) {
    w.pending_count -= 8;
    w.bytes.push_back(uint8_t(w.pending >> w.pending_count));
  }
}

inline uint64_t bits_written(const BitWriter& w) {
  return uint64_t(w.bytes.size()) * 8 + uint64_t(w.pending_count);
}

}  // namespace encoder
}  // namespace rar

#endif
