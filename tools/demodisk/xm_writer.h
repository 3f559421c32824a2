// Writes FastTracker 2 extended modules (.xm, version 1.04).
//
// Covers what the demo disk needs: any number of channels and patterns,
// one 16-bit sample per instrument with an optional forward loop, volume
// envelopes and auto-vibrato, linear frequency table. No panning envelopes.
#ifndef TOOLS_DEMODISK_XM_WRITER_H
#define TOOLS_DEMODISK_XM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace xm_writer {

// Note values in a cell: 1 is C-0, 49 C-4 (MIDI 60), 97 releases the note.
constexpr uint8_t NOTE_OFF = 97;

struct Cell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows * channels, row by row
};

struct Sample {
  std::vector<int16_t> data;
  uint32_t loop_start = 0, loop_length = 0;  // in samples; length 0: no loop
  uint8_t volume = 64, panning = 128;
  int8_t relative_note = 0, finetune = 0;
};

struct Instrument {
  std::string name;
  Sample sample;
  std::vector<std::pair<uint16_t, uint16_t>> volume_envelope;  // (tick, 0..64), at most 12
  int sustain_point = -1;  // envelope point held until key-off, or -1
  uint16_t fadeout = 0;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct Module {
  std::string name;
  int channels = 8;
  int speed = 6, bpm = 125;  // ticks per row, beats per minute
  int restart = 0;
  std::vector<uint8_t> orders;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
};

// The relative note and finetune that make C-4 play a sample recorded at
// `sample_rate` at its own speed.
void tune_to_rate(Sample& sample, double sample_rate);

std::vector<uint8_t> write_xm(const Module& module);

}  // namespace xm_writer

#endif
