#include "xm_writer.h"

#include <algorithm>
#include <cmath>

#include "common/byte_order.h"

namespace xm_writer {

namespace {

// The rate at which C-4 plays a sample with no relative note or finetune.
constexpr double MIDDLE_C_RATE = 8363.0;
constexpr uint16_t VERSION = 0x0104;
constexpr uint32_t HEADER_SIZE = 276;  // counted from the header-size field itself
constexpr uint32_t INSTRUMENT_HEADER_SIZE = 263;
constexpr uint32_t SAMPLE_HEADER_SIZE = 40;
constexpr int ENVELOPE_POINTS = 12;
constexpr uint16_t LINEAR_FREQUENCIES = 1;
constexpr uint8_t ENVELOPE_ON = 1, ENVELOPE_SUSTAIN = 2;
constexpr uint8_t FORWARD_LOOP = 1, SIXTEEN_BIT = 16;

struct Writer {
  std::vector<uint8_t> out;
  void u8(unsigned v) { out.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { byte_order::append_le16(out, v); }
  void u32(uint32_t v) { byte_order::append_le32(out, v); }
  void text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void zeros(size_t n) { out.insert(out.end(), n, 0); }
};

void write_header(Writer& w, const Module& m) {
  w.text("Extended Module: ", 17);
  w.text(m.name, 20);
  w.u8(0x1A);
  w.text("musicdisk demodisk", 20);
  w.u16(VERSION);
  w.u32(HEADER_SIZE);
  w.u16(static_cast<unsigned>(m.orders.size()));
  w.u16(static_cast<unsigned>(m.restart));
  w.u16(static_cast<unsigned>(m.channels));
  w.u16(static_cast<unsigned>(m.patterns.size()));
  w.u16(static_cast<unsigned>(m.instruments.size()));
  w.u16(LINEAR_FREQUENCIES);
  w.u16(static_cast<unsigned>(m.speed));
  w.u16(static_cast<unsigned>(m.bpm));
  for (size_t i = 0; i < 256; ++i) w.u8(i < m.orders.size() ? m.orders[i] : 0);
}

// Packed cells: a flag byte with the top bit set says which of the five
// fields follow, so an empty cell costs one byte.
void write_pattern(Writer& w, const Pattern& p) {
  Writer data;
  for (const Cell& c : p.cells) {
    const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t flags = 0x80;
    for (int i = 0; i < 5; ++i)
      if (fields[i]) flags |= static_cast<uint8_t>(1 << i);
    data.u8(flags);
    for (int i = 0; i < 5; ++i)
      if (fields[i]) data.u8(fields[i]);
  }
  w.u32(9);  // pattern header length
  w.u8(0);   // packing type
  w.u16(static_cast<unsigned>(p.rows));
  w.u16(static_cast<unsigned>(data.out.size()));
  w.out.insert(w.out.end(), data.out.begin(), data.out.end());
}

void write_instrument(Writer& w, const Instrument& ins) {
  const Sample& s = ins.sample;
  w.u32(INSTRUMENT_HEADER_SIZE);
  w.text(ins.name, 22);
  w.u8(0);   // type
  w.u16(1);  // one sample
  w.u32(SAMPLE_HEADER_SIZE);
  w.zeros(96);  // every note plays sample 0
  const size_t points = std::min<size_t>(ins.volume_envelope.size(), ENVELOPE_POINTS);
  for (int i = 0; i < ENVELOPE_POINTS; ++i) {
    const bool used = static_cast<size_t>(i) < points;
    w.u16(used ? ins.volume_envelope[static_cast<size_t>(i)].first : 0);
    w.u16(used ? ins.volume_envelope[static_cast<size_t>(i)].second : 0);
  }
  w.zeros(ENVELOPE_POINTS * 4);  // panning envelope
  w.u8(static_cast<unsigned>(points));
  w.u8(0);  // panning points
  w.u8(ins.sustain_point < 0 ? 0 : static_cast<unsigned>(ins.sustain_point));
  w.u8(0);     // volume loop start
  w.u8(0);     // volume loop end
  w.zeros(3);  // panning sustain, loop start, loop end
  uint8_t volume_type = points ? ENVELOPE_ON : 0;
  if (points && ins.sustain_point >= 0) volume_type |= ENVELOPE_SUSTAIN;
  w.u8(volume_type);
  w.u8(0);  // panning type
  w.u8(ins.vibrato_type);
  w.u8(ins.vibrato_sweep);
  w.u8(ins.vibrato_depth);
  w.u8(ins.vibrato_rate);
  w.u16(ins.fadeout);
  w.zeros(22);  // reserved

  // Lengths and loop points count bytes, two per 16-bit sample.
  w.u32(static_cast<uint32_t>(s.data.size() * 2));
  w.u32(s.loop_start * 2);
  w.u32(s.loop_length * 2);
  w.u8(s.volume);
  w.u8(static_cast<uint8_t>(s.finetune));
  w.u8(SIXTEEN_BIT | (s.loop_length ? FORWARD_LOOP : 0));
  w.u8(s.panning);
  w.u8(static_cast<uint8_t>(s.relative_note));
  w.u8(0);  // delta-coded data
  w.text(ins.name, 22);

  // Sample data is stored as differences between neighbouring samples.
  int16_t previous = 0;
  for (int16_t v : s.data) {
    w.u16(static_cast<uint16_t>(static_cast<int16_t>(v - previous)));
    previous = v;
  }
}

}  // namespace

void tune_to_rate(Sample& sample, double sample_rate) {
  const double semitones = 12.0 * std::log2(sample_rate / MIDDLE_C_RATE);
  const long whole = std::lround(semitones);
  sample.relative_note = static_cast<int8_t>(whole);
  sample.finetune =
      static_cast<int8_t>(std::lround((semitones - static_cast<double>(whole)) * 128.0));
}

std::vector<uint8_t> write_xm(const Module& module) {
  Writer w;
  write_header(w, module);
  for (const Pattern& p : module.patterns) write_pattern(w, p);
  for (const Instrument& ins : module.instruments) write_instrument(w, ins);
  return w.out;
}

}  // namespace xm_writer
