// unpack_stream.h - hand-built RAR 2.0 streams for the decompressor's tests:
// an MSB-first bit writer, canonical codes from code lengths, table headers,
// and archives around the streams, extracted through rar_get_member.
#ifndef TESTS_RAR_DECODER_UNPACK_STREAM_H
#define TESTS_RAR_DECODER_UNPACK_STREAM_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "rar/reader/member_extraction.h"
#include "rar/decoder/unpack_state.h"
#include "tests/support/log_capture.h"
#include "rar/writer/archive_writer.h"

namespace unpack_test {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t used = 0;  // bits used in the last byte

  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (used == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }
};

// A canonical code: by length, then by symbol; each code is the one before
// plus one, shifted left as the length grows.
struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size()) {
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 15; len++, code <<= 1)
      for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] == len) codes[s] = code++;
  }
  void put(BitWriter& w, uint32_t symbol) const { w.put(codes.at(symbol), lengths.at(symbol)); }
};

// Every code-length symbol gets 5 bits, so symbol s is written as s in 5 bits.
constexpr uint32_t LENGTH_SYMBOL_BITS = 5;

// The fixed part of a header: mode, keep, channels, 19 bit lengths.
inline void put_header_start(BitWriter& w, bool audio, bool keep, uint32_t channels = 1) {
  w.put(audio, 1);
  w.put(keep, 1);
  if (audio) w.put(channels - 1, 2);
  for (int s = 0; s < 19; s++) w.put(LENGTH_SYMBOL_BITS, 4);
}

// One code-length symbol, with its extra bits for 16..18.
inline void put_length_symbol(BitWriter& w, uint32_t s, uint32_t extra = 0) {
  w.put(s, LENGTH_SYMBOL_BITS);
  if (s == 16) w.put(extra, 2);
  if (s == 17) w.put(extra, 3);
  if (s == 18) w.put(extra, 7);
}

// A whole header coding `lengths` one symbol per position, against
// `previous` (the decoder's previous_lengths, which this keeps in step).
inline void put_header(BitWriter& w, bool audio, bool keep, uint32_t channels,
                       const std::vector<uint8_t>& lengths, std::vector<uint8_t>& previous) {
  previous.resize(rar::MAX_TABLE_SIZE);
  if (!keep) previous.assign(rar::MAX_TABLE_SIZE, 0);
  put_header_start(w, audio, keep, channels);
  for (size_t i = 0; i < lengths.size(); i++) put_length_symbol(w, (lengths[i] - previous[i]) & 15);
  std::copy(lengths.begin(), lengths.end(), previous.begin());
}

// LZ tables with every symbol coded: main 9 bits, distance 6, reuse 5.
struct LzCodes {
  Code main{std::vector<uint8_t>(rar::MAIN_SYMBOLS, 9)};
  Code distance{std::vector<uint8_t>(rar::DISTANCE_SYMBOLS, 6)};
  Code reuse{std::vector<uint8_t>(rar::REUSE_LENGTH_SYMBOLS, 5)};

  std::vector<uint8_t> lengths() const {
    std::vector<uint8_t> all = main.lengths;
    all.insert(all.end(), distance.lengths.begin(), distance.lengths.end());
    all.insert(all.end(), reuse.lengths.begin(), reuse.lengths.end());
    return all;
  }
};

// An LZ stream: a header for `codes` first, then symbols.
struct LzStream {
  BitWriter w;
  LzCodes codes;
  std::vector<uint8_t> previous;

  explicit LzStream(bool header = true) {
    if (header) new_tables();
  }
  void new_tables(bool keep = false) { put_header(w, false, keep, 1, codes.lengths(), previous); }
  void literals(const std::string& text) {
    for (unsigned char c : text) codes.main.put(w, c);
  }
  // Symbol 270 + slot with its extra bits, then a distance slot with its own.
  void match(uint32_t length_slot, uint32_t length_extra, uint32_t length_extra_bits,
             uint32_t distance_slot, uint32_t distance_extra, uint32_t distance_extra_bits) {
    codes.main.put(w, 270 + length_slot);
    w.put(length_extra, length_extra_bits);
    codes.distance.put(w, distance_slot);
    w.put(distance_extra, distance_extra_bits);
  }
  void symbol(uint32_t s) { codes.main.put(w, s); }
};

struct TestMember {
  std::string name;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> content;  // what the member should extract to
  uint16_t flags = 0;
  int64_t unpacked_size = -1;  // -1: content.size()
};

inline uint32_t crc_of(const std::vector<uint8_t>& bytes) {
  rar::crc32_build_table();
  return ~rar::crc32_update(0xFFFFFFFF, bytes.data(), uint32_t(bytes.size()));
}

inline std::vector<uint8_t> build_test_archive(const std::vector<TestMember>& members, bool solid) {
  std::vector<uint8_t> out;
  rar::writer::put_marker(out);
  rar::writer::put_main_header(out, solid ? 0x08 : 0);
  for (const TestMember& m : members) {
    rar::FileHeader h = {};
    h.block_type = 0x74;
    h.flags = uint16_t(m.flags | rar::LONG_BLOCK);
    h.packed_size = uint32_t(m.packed.size());
    h.unpacked_size = uint32_t(m.unpacked_size < 0 ? int64_t(m.content.size()) : m.unpacked_size);
    h.host_os = rar::HOST_OS_UNIX;
    h.data_crc = crc_of(m.content);
    h.unpack_version = 20;
    h.method = 0x33;
    rar::writer::put_file_header(out, h, m.name);
    out.insert(out.end(), m.packed.begin(), m.packed.end());
  }
  return out;
}

struct Extracted {
  int ok = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> log;
};

inline Extracted extract_from_file(const std::string& path, const char* name,
                                   const char* password = nullptr) {
  log_capture::start();
  Extracted e;
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  e.ok = rar::rar_get_member(&bytes, &count, name, path.c_str(), password);
  if (bytes) e.bytes.assign(bytes, bytes + count);
  free(bytes);
  log_capture::stop();
  e.log = log_capture::messages();
  return e;
}

inline Extracted extract(const std::vector<uint8_t>& archive, const char* name,
                         const char* password = nullptr) {
  std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/unpack_test_" +
                     std::to_string(getpid()) + ".rar";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return {};
  fwrite(archive.data(), 1, archive.size(), f);
  fclose(f);
  Extracted e = extract_from_file(path, name, password);
  remove(path.c_str());
  return e;
}

inline std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace unpack_test

#endif
