/*
 * Builds an eight-channel XM module from computed waveforms and text patterns. Melodic instruments
 * are single looped cycles, drums are sounds rendered by the synth. plans() describes eight
 * patterns of 64 rows; a new Builder turns each into a grid of cells, using the sequencer's
 * parsers with one step per row. make_module() gathers instruments, patterns and playing order,
 * and stops at the first text that does not parse. Cells refer to instruments, and the order list
 * to patterns, by position, so these tables have to stay in step.
 */
#include "siner.h"

#include <algorithm>
#include <cmath>

#include "sequencer.h"
#include "synth.h"

namespace siner {

namespace {

using xm_writer::Cell;
using xm_writer::Instrument;
using xm_writer::Pattern;

constexpr int ROWS = 64;  // four bars of 16 rows
constexpr int STEPS_PER_BAR = 16;
// A row lasts 6 ticks of 2.5 / 140 s, about 0.107 s, which is a 16th note at 140 BPM.
constexpr int SPEED = 6, BPM = 140;
constexpr int CYCLE = 128;  // samples in one cycle of a melodic waveform
constexpr double C4_HZ = 261.6256;
constexpr int MIDI_TO_XM = -11;  // MIDI 60 is the module's C-4, note 49

// Channels.
constexpr int LEAD = 0, ECHO = 1, CHORDS = 2, BASS = 3, KICK = 4, SNARE = 5, HAT = 6, PAD = 7;
// Instruments, numbered from 1 as cells name them.
constexpr uint8_t SINER_INS = 1, PULSE_INS = 2, BASS_INS = 3, KICK_INS = 4, SNARE_INS = 5,
                  HAT_INS = 6, PAD_INS = 7;

// Effects.
constexpr uint8_t ARPEGGIO = 0x0, VIBRATO = 0x4, SET_GLOBAL_VOLUME = 0x10,
                  GLOBAL_VOLUME_SLIDE = 0x11;
constexpr uint8_t SET_VOLUME = 0x10;         // volume column: 0x10 + 0..64
constexpr uint8_t VOLUME_SLIDE_DOWN = 0x60;  // volume column: 0x60 + amount per tick

// One cycle as a sum of sine harmonics, `amplitudes[h]` for harmonic h+1.
std::vector<int16_t> additive_cycle(const std::vector<float>& amplitudes) {
  // Each harmonic fits a whole number of periods into the 128 samples, so the cycle loops without
  // a jump.
  std::vector<float> cycle(CYCLE, 0.0f);
  for (size_t h = 0; h < amplitudes.size(); ++h)
    for (int i = 0; i < CYCLE; ++i)
      cycle[static_cast<size_t>(i)] +=
          amplitudes[h] * std::sin(2.0f * 3.14159265f * static_cast<float>(h + 1) * i / CYCLE);
  // Starting just above zero keeps an all-zero cycle from dividing by zero. Scaled by the peak,
  // the loudest sample becomes 32000, which fits 16 bits.
  float peak = 1e-9f;
  for (float v : cycle) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> out;
  for (float v : cycle) out.push_back(static_cast<int16_t>(std::lround(v / peak * 32000.0f)));
  return out;
}

std::vector<float> saw_harmonics(int count) {
  std::vector<float> a;
  for (int h = 1; h <= count; ++h) a.push_back(1.0f / static_cast<float>(h));
  return a;
}

// Harmonic weights of a pulse that is high for `width` of its cycle. At 0.25 they run 0.71, 0.5,
// 0.24 and then about 0, as every fourth harmonic vanishes.
std::vector<float> pulse_harmonics(int count, float width) {
  std::vector<float> a;
  for (int h = 1; h <= count; ++h)
    a.push_back(std::sin(3.14159265f * static_cast<float>(h) * width) / static_cast<float>(h));
  return a;
}

// The rate makes 128 samples last one period of middle C: 261.6256 * 128 is about 33488 Hz.
// Envelopes are pairs of tick and level; each caller passes three, because the sustain index 2
// refers to the last of them. After a key-off a larger fadeout dies away sooner.
Instrument melodic(const std::string& name, const std::vector<float>& harmonics,
                   std::vector<std::pair<uint16_t, uint16_t>> envelope, uint16_t fadeout,
                   uint8_t volume) {
  Instrument ins;
  ins.name = name;
  ins.sample.data = additive_cycle(harmonics);
  ins.sample.loop_length = CYCLE;
  ins.sample.volume = volume;
  xm_writer::tune_to_rate(ins.sample, C4_HZ * CYCLE);
  ins.volume_envelope = std::move(envelope);
  ins.sustain_point = 2;
  ins.fadeout = fadeout;
  return ins;
}

// Sets neither a loop nor an envelope. The seed depends only on the drum, so the same sound is
// asked for each time. Clamping comes before scaling so that no sample overflows 16 bits.
Instrument drum(const std::string& name, synth::Drum which, uint8_t volume) {
  Instrument ins;
  ins.name = name;
  for (float v : synth::drum_sound(which, 0x5EED + static_cast<uint32_t>(which)))
    ins.sample.data.push_back(
        static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 30000.0f)));
  ins.sample.volume = volume;
  xm_writer::tune_to_rate(ins.sample, synth::SAMPLE_RATE);
  return ins;
}

// The order must match the instrument constants, which count from 1: the kick is the fourth entry
// and KICK_INS is 4.
std::vector<Instrument> instruments() {
  std::vector<Instrument> all;
  all.push_back(melodic("siner", {1.0f, 0.25f, 0.08f}, {{0, 0}, {3, 64}, {24, 44}}, 0x300, 56));
  all.push_back(
      melodic("pulse chords", pulse_harmonics(16, 0.25f), {{0, 48}, {8, 40}, {40, 28}}, 0x400, 36));
  all.push_back(melodic("bass", saw_harmonics(12), {{0, 64}, {6, 50}, {30, 36}}, 0x800, 52));
  all.push_back(drum("kick", synth::Drum::KICK, 64));
  all.push_back(drum("snare", synth::Drum::SNARE, 52));
  all.push_back(drum("hat", synth::Drum::HAT_CLOSED, 40));
  Instrument pad =
      melodic("pad", {1.0f, 0.0f, 0.11f, 0.0f, 0.04f}, {{0, 0}, {30, 40}, {60, 36}}, 0x200, 40);
  pad.vibrato_depth = 3;
  pad.vibrato_rate = 10;
  all.push_back(pad);
  return all;
}

// Clamped to 1..96 because 0 means no note in a cell and 97 is the key-off.
uint8_t xm_note(int midi) { return static_cast<uint8_t>(std::clamp(midi + MIDI_TO_XM, 1, 96)); }
uint8_t volume_of(float level) {
  return static_cast<uint8_t>(SET_VOLUME + std::lround(std::clamp(level, 0.0f, 1.0f) * 64.0f));
}

// What one four-bar pattern plays; empty text leaves a part silent.
struct Plan {
  std::string chords;
  std::string lead, pad, bass;
  std::vector<std::string> drums;  // kick, snare, hat lines
  float chords_from = 0.6f, chords_to = 0.6f;
  bool fade_out = false;
  bool reset_volume = false;
};

struct Builder {
  Pattern pattern;
  std::string error;

  Builder() {
    pattern.rows = ROWS;
    pattern.cells.resize(static_cast<size_t>(ROWS * CHANNELS));
  }
  Cell& at(int row, int channel) {
    return pattern.cells[static_cast<size_t>(row * CHANNELS + channel)];
  }

  // Notes with key-offs where they end, and vibrato on the long ones once
  // they have settled.
  void place(const std::vector<sequencer::Note>& notes, int channel, uint8_t instrument, int delay,
             float level, int transpose, bool vibrato) {
    for (const sequencer::Note& n : notes) {
      const int row = n.step + delay;
      // Only the delayed echo can get here: step 62 with delay 3 falls on row 65 and is dropped.
      if (row >= ROWS) continue;
      Cell& c = at(row, channel);
      c.note = xm_note(n.midi + transpose);
      c.instrument = instrument;
      // Velocities below 1 all count as 0.85. Melody notes carry 0.7, so the lead at level 0.9
      // comes to 0.765 and a volume byte of 16 + 49 = 65.
      c.volume = volume_of(level * (n.velocity < 1.0f ? 0.85f : 1.0f));
      const int end = row + n.length;
      // Notes arrive in step order, so one that starts on this row later overwrites the key-off. A
      // note that lasts to row 64 gets no key-off and can ring into the next pattern.
      if (end < ROWS && at(end, channel).note == 0) at(end, channel).note = xm_writer::NOTE_OFF;
      // A six-step note on row 0 gets vibrato on rows 3 to 5; 0x35 is speed 3, depth 5.
      for (int r = row + 3; vibrato && n.length >= 6 && r < std::min(end, ROWS); ++r) {
        at(r, channel).effect = VIBRATO;
        at(r, channel).param = 0x35;
      }
    }
  }

  bool melody(const std::string& text, int channel, uint8_t instrument, int delay, float level,
              bool vibrato) {
    std::vector<sequencer::Note> notes;
    if (!sequencer::melody_notes(text, ROWS, notes))
      return error = "melody \"" + text + "\"", false;
    place(notes, channel, instrument, delay, level, 0, vibrato);
    return true;
  }

  // The chord channel strikes each bar's root and arpeggiates the chord's
  // third and fifth with the tracker's arpeggio effect on every row.
  void chords(const std::vector<sequencer::Chord>& progression, float from, float to) {
    // Needs a non-empty progression whose chords have three intervals or more; parse_chords()
    // provides both. The level changes once a bar: from 0.25 to 0.6 it goes 0.25, 0.37, 0.48, 0.6.
    for (int bar = 0; bar < ROWS / STEPS_PER_BAR; ++bar) {
      const sequencer::Chord& chord = progression[static_cast<size_t>(bar) % progression.size()];
      const int row = bar * STEPS_PER_BAR;
      Cell& c = at(row, CHORDS);
      c.note = xm_note(57 + (chord.root + 3) % 12);  // roots from A3 upwards
      c.instrument = PULSE_INS;
      c.volume = volume_of(from + (to - from) * static_cast<float>(bar) / 3.0f);
      // The two nibbles are semitones above the struck root: 0x37 for a minor chord, 0x47 for a
      // major one. The effect acts only on its own row, hence the loop over the bar.
      const uint8_t param = static_cast<uint8_t>(std::min(chord.intervals[1], 15) << 4 |
                                                 std::min(chord.intervals[2], 15));
      for (int r = row; r < row + STEPS_PER_BAR; ++r) {
        at(r, CHORDS).effect = ARPEGGIO;
        at(r, CHORDS).param = param;
      }
    }
  }

  bool drums(const std::vector<std::string>& lines) {
    static const struct {
      int channel;
      uint8_t instrument;
    } LINES[] = {{KICK, KICK_INS}, {SNARE, SNARE_INS}, {HAT, HAT_INS}};
    // The position in the list picks channel and instrument. The letter only has to be a valid
    // drum, and its case sets the volume. Lines after the third are ignored.
    for (size_t i = 0; i < lines.size() && i < 3; ++i) {
      std::vector<sequencer::Hit> hits;
      if (!sequencer::drum_hits(lines[i], ROWS, hits))
        return error = "drums \"" + lines[i] + "\"", false;
      for (const sequencer::Hit& h : hits) {
        Cell& c = at(h.step, LINES[i].channel);
        c.note = xm_note(60);
        c.instrument = LINES[i].instrument;
        c.volume = volume_of(h.velocity);
      }
    }
    return true;
  }

  // The ending: the lead and the pad die away while the whole mix fades
  // over the last two bars, then silence.
  void fade_out() {
    // Eleven rows, 32 to 62, lower the global volume by 1 on each of the five ticks after a row's
    // first, from 64 down to 9. They use the echo channel because place() puts no effects there.
    // The volume slides skip rows with a note or key-off.
    for (int row = ROWS / 2; row < ROWS; row += 3) {
      at(row, ECHO).effect = GLOBAL_VOLUME_SLIDE;
      at(row, ECHO).param = 0x01;
      for (int ch : {LEAD, PAD})
        if (at(row, ch).note == 0) at(row, ch).volume = VOLUME_SLIDE_DOWN + 1;
    }
    for (int ch = 0; ch < CHANNELS; ++ch) {
      Cell& c = at(ROWS - 1, ch);
      // Clearing the cell first removes its effect and volume, so the last row holds nothing but
      // key-offs.
      c = Cell{};
      c.note = xm_writer::NOTE_OFF;
    }
  }

  // Expects a new Builder, since cells are written but not cleared between plans. fade_out() must
  // stay last: it tests which cells have notes and wipes the final row.
  bool build(const Plan& plan) {
    std::vector<sequencer::Chord> progression;
    if (!sequencer::parse_chords(plan.chords, progression))
      return error = "chords \"" + plan.chords + "\"", false;
    if (!melody(plan.lead, LEAD, SINER_INS, 0, 0.9f, true)) return false;
    // The classic tracker echo: the lead again, three rows late and quieter.
    if (!melody(plan.lead, ECHO, SINER_INS, 3, 0.35f, false)) return false;
    if (!melody(plan.pad, PAD, PAD_INS, 0, 0.8f, false)) return false;
    std::vector<sequencer::Note> bass;
    if (!sequencer::chord_notes(plan.bass, sequencer::ChordPart::BASS, progression, STEPS_PER_BAR,
                                ROWS, bass))
      return error = "bass \"" + plan.bass + "\"", false;
    place(bass, BASS, BASS_INS, 0, 0.9f, 12, false);
    chords(progression, plan.chords_from, plan.chords_to);
    if (!drums(plan.drums)) return false;
    // The ending leaves the global volume low, so a module that starts over needs it set back to
    // 64.
    if (plan.reset_volume) {
      at(0, ECHO).effect = SET_GLOBAL_VOLUME;
      at(0, ECHO).param = 64;
    }
    if (plan.fade_out) fade_out();
    return true;
  }
};

std::vector<Plan> plans() {
  const char* bounce = "r.R.r.R.r.R.r.R.";
  const char* drive = "r.rRr.rRr.rRr.rR";
  const std::vector<std::string> beat = {"K...K...K...K...", "....S.......S...",
                                         "h.h.h.h.h.h.h.h."};
  const std::vector<std::string> busy = {"K...K...K...K.k.", "....S.......S...",
                                         "hhHhhhHhhhHhhhHh"};
  std::vector<Plan> p(8);
  p[0].chords = "Am F C G";  // intro: chords swell in, hats join
  p[0].pad = "E5:16 | F5:16 | G5:16 | D5:16";
  p[0].chords_from = 0.25f;
  p[0].chords_to = 0.6f;
  // The two empty lines stand for kick and snare and keep the hats in third place.
  p[0].drums = {"", "", "................................h.h.h.h.h.h.h.h.h.h.h.h.h.h.hHhH"};
  p[0].reset_volume = true;
  p[1].chords = "Am F C G";
  p[1].pad = p[0].pad;
  p[1].bass = bounce;
  p[1].drums = {"K...K...K...K...",
                "................................................ ........s.s.sSSS",
                "h.h.h.h.h.h.h.h."};
  p[2].chords = "Am F C G";
  p[2].lead =
      "A5:2 C6:2 E6:2 A6:2 G6:2 E6:2 C6:2 E6:2 | F6:4 E6:2 C6:2 A5:4 C6:4 |"
      "G5:2 C6:2 E6:2 G6:2 F6:2 E6:2 D6:2 C6:2 | D6:6 B5:2 G5:4 B5:2 D6:2";
  p[2].bass = bounce;
  p[2].drums = beat;
  // The copy brings chords, bass and drums along; only the lead differs.
  p[3] = p[2];
  p[3].lead =
      "E6:4 A6:4 G6:2 E6:2 D6:2 C6:2 | A5:4 C6:4 F6:4 E6:2 F6:2 |"
      "G6:6 E6:2 C6:4 E6:2 G6:2 | B6:6 A6:2 G6:4 .:4";
  p[4].chords = "F G Em Am";
  p[4].lead = "C6:6 A5:2 F5:4 A5:4 | D6:6 B5:2 G5:4 B5:4 | E6:4 G6:4 B6:4 G6:4 | A6:12 .:4";
  p[4].pad = "A4:16 | B4:16 | B4:16 | C5:16";
  p[4].bass = drive;
  p[4].drums = busy;
  p[4].chords_from = p[4].chords_to = 0.5f;
  p[5] = p[4];
  p[5].chords = "Dm Em F G";
  p[5].lead = "D6:4 F6:4 A6:4 F6:4 | E6:4 G6:4 B6:4 G6:4 | A6:4 G6:4 F6:4 E6:4 | D6:8 B5:4 G5:4";
  p[5].pad = "A4:16 | B4:16 | C5:16 | D5:16";
  p[5].drums[1] = "....S.......S... ....S.......S... ....S.......S... ....S...s.sSsSSS";
  p[6].chords = "Am Am F G";  // break: the lead low and slow over the chords
  p[6].lead = "A4:8 C5:8 | E5:8 A5:8 | F5:8 A5:8 | G5:8 B5:8";
  p[6].bass = "r-------R-------";
  p[6].drums = {"K.......K.......", "", "..h...h...h...h."};
  p[6].chords_from = 0.3f;
  p[6].chords_to = 0.7f;
  p[7].chords = "Am F G Am";  // ending
  p[7].lead = "A5:16 | C6:16 | B5:16 | A5:16";
  p[7].pad = "E5:16 | F5:16 | D5:16 | E5:16";
  p[7].bass = "r---------------";
  // The kick plays for 32 steps and rests for 32, so it stops on the row where fade_out() begins.
  p[7].drums = {"K...K...K...K...K...K...K...K..." + std::string(32, '.'), "", ""};
  p[7].fade_out = true;
  return p;
}

}  // namespace

bool make_module(xm_writer::Module& module, std::string& error) {
  module = xm_writer::Module{};
  module.name = "Siner";
  module.channels = CHANNELS;
  module.speed = SPEED;
  module.bpm = BPM;
  module.instruments = instruments();
  for (const Plan& plan : plans()) {
    Builder b;
    if (!b.build(plan)) return error = "Siner: " + b.error, false;
    module.patterns.push_back(b.pattern);
  }
  // Twelve entries of 64 rows last 768 * 6 * 2.5 / 140, about 82 seconds. Patterns 2 to 5 play
  // twice; pattern 7 carries the fade and has to come last.
  module.orders = {0, 1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 7};
  return true;
}

}  // namespace siner
