/*
 * Turns the text patterns of a song into timed notes and drum hits and renders them to one stereo
 * mix. Text is first parsed into steps or characters; for melodies and chord parts build_notes()
 * repeats the steps over a section and merges holds into notes with a start and a length. render()
 * walks the sections in order with a running step count, and Renderer adds each part to the shared
 * mix. Echo, reverb, the gain curve and mastering run once, after the last section. Unreadable
 * text makes a parser return false, which ends the rendering.
 */
#include "sequencer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

namespace sequencer {

namespace {

// One step of a pattern: strike a new note, hold the sounding one, or rest.
enum class StepKind { STRIKE, HOLD, REST };
struct Step {
  StepKind kind;
  int code;  // what to strike: a MIDI note, or a part's character
  float velocity;
};

// Upper-case drums and the pad's X get 1.0; all other strikes, melody notes included, get 0.7.
constexpr float ACCENT = 1.0f, NORMAL = 0.7f;

// The lowest MIDI note each chord part puts a root on; the root lands in
// the octave above it.
constexpr int BASS_FLOOR = 28;  // E1
constexpr int ARP_FLOOR = 55;   // G3
constexpr int PAD_FLOOR = 52;   // E3

int note_class(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'C':
      return 0;
    case 'D':
      return 2;
    case 'E':
      return 4;
    case 'F':
      return 5;
    case 'G':
      return 7;
    case 'A':
      return 9;
    case 'B':
      return 11;
  }
  return -1;
}

// Reads "C", "C#", "Db" from the front of `text`; returns the characters used.
size_t read_pitch_class(const std::string& text, int& pitch_class) {
  if (text.empty()) return 0;
  pitch_class = note_class(text[0]);
  if (pitch_class < 0) return 0;
  // A flat adds 11, which is one down modulo 12, so both ends wrap: Cb gives (0 + 11) % 12 = 11
  // and B# gives (11 + 1) % 12 = 0.
  if (text.size() > 1 && text[1] == '#') return pitch_class = (pitch_class + 1) % 12, 2;
  if (text.size() > 1 && text[1] == 'b') return pitch_class = (pitch_class + 11) % 12, 2;
  return 1;
}

// "E5" -> 76 (C4 is MIDI 60).
bool parse_note(const std::string& text, int& midi) {
  int pitch_class;
  const size_t used = read_pitch_class(text, pitch_class);
  // Exactly one octave digit must follow the pitch class, so "E", "E10" and "E-1" are all refused.
  if (used == 0 || used + 1 != text.size() || !std::isdigit(static_cast<unsigned char>(text[used])))
    return false;
  midi = (text[used] - '0' + 1) * 12 + pitch_class;
  return true;
}

// Lifts a pitch class into the twelve notes from `floor` up. The + 12 keeps the operand of the
// modulo from going negative: C over floor 28 gives 28 + (0 - 4 + 12) % 12 = 36, and E lands on 28
// itself.
int root_in_register(int root, int floor) { return floor + (root - floor % 12 + 12) % 12; }

// The chord's i-th tone counted upwards through the octaves from its root.
int chord_tone(const Chord& chord, int root_midi, int i) {
  const int n = static_cast<int>(chord.intervals.size());
  // Past the last interval the count starts over an octave higher: i = 3 is the root plus 12 on a
  // triad, but the seventh on a seventh chord.
  return root_midi + chord.intervals[static_cast<size_t>(i % n)] + 12 * (i / n);
}

// Turns a cycle of steps into notes over `steps` steps. `pitches` gives the
// notes a code sounds at a step; a hold across a chord change whose notes
// differ strikes them anew.
template <typename Pitches>
void build_notes(const std::vector<Step>& cycle, int steps, Pitches pitches,
                 std::vector<Note>& out) {
  std::vector<int> sounding;
  int start = 0, code = 0;
  float velocity = NORMAL;
  auto close = [&](int end) {
    for (int midi : sounding) out.push_back(Note{start, end - start, midi, velocity});
    sounding.clear();
  };
  auto strike = [&](int at, int what, float v) {
    // The old notes are closed first, because close() reads the start and velocity that the lines
    // below replace.
    close(at);
    sounding = pitches(what, at);
    start = at;
    code = what;
    velocity = v;
  };
  // The cycle wraps without closing, so a note can sound on from one round into the next. An empty
  // cycle gives no notes and never reaches the modulo.
  for (int i = 0; i < steps && !cycle.empty(); ++i) {
    const Step& step = cycle[static_cast<size_t>(i) % cycle.size()];
    if (step.kind == StepKind::REST) {
      close(i);
    } else if (step.kind == StepKind::STRIKE) {
      strike(i, step.code, step.velocity);
    } else if (!sounding.empty() && pitches(code, i) != sounding) {
      // Comparing with `sounding` catches a chord change under a hold; the new strike keeps the
      // old code and velocity. Melody pitches ignore the step, so a held melody note is never
      // split. A hold with nothing sounding stays silent.
      strike(i, code, velocity);
    }
  }
  close(steps);
}

// Characters of a one-character-per-step pattern, spaces dropped.
std::vector<char> pattern_chars(const std::string& pattern) {
  std::vector<char> chars;
  for (char c : pattern)
    if (c != ' ' && c != '|') chars.push_back(c);
  return chars;
}

// Reads one character into `step`; false when the part does not use it. A strike keeps the
// character itself as its code, which chord_notes() turns into pitches once the chord is known.
// Upper case in a bass part changes the octave, not the velocity.
bool chord_part_step(char c, ChordPart part, Step& step) {
  if (c == '-') return step = Step{StepKind::HOLD, 0, NORMAL}, true;
  if (c == '.') return step = Step{StepKind::REST, 0, NORMAL}, true;
  const bool ok = part == ChordPart::BASS  ? std::strchr("rtfslRTFSL", c) != nullptr
                  : part == ChordPart::ARP ? (c >= '1' && c <= '9')
                                           : (c == 'x' || c == 'X');
  step = Step{StepKind::STRIKE, c, c == 'X' ? ACCENT : NORMAL};
  return ok;
}

// Over Am7 the root is 28 + 5 = 33, so r, t, f and s give 33, 36, 40 and 43, and l gives 28. Over
// E, l gives 23, below BASS_FLOOR.
int bass_note(const Chord& chord, char c) {
  const int root = root_in_register(chord.root, BASS_FLOOR);
  const int octave = std::isupper(static_cast<unsigned char>(c)) ? 12 : 0;
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case 't':
      return chord_tone(chord, root, 1) + octave;
    case 'f':
      return chord_tone(chord, root, 2) + octave;
    case 's':
      return chord_tone(chord, root, 3) + octave;
    case 'l':
      return root - 5 + octave;
  }
  return root + octave;
}

// Leaves `drum` unset when it returns false, so callers must check the result first.
bool drum_of(char c, synth::Drum& drum) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'k':
      drum = synth::Drum::KICK;
      return true;
    case 's':
      drum = synth::Drum::SNARE;
      return true;
    case 'c':
      drum = synth::Drum::CLAP;
      return true;
    case 'h':
      drum = synth::Drum::HAT_CLOSED;
      return true;
    case 'o':
      drum = synth::Drum::HAT_OPEN;
      return true;
    case 't':
      drum = synth::Drum::TOM;
      return true;
    case 'r':
      drum = synth::Drum::RIM;
      return true;
    case 'y':
      drum = synth::Drum::CRASH;
      return true;
    case 'z':
      drum = synth::Drum::ZAP;
      return true;
  }
  return false;
}

}  // namespace

// The whole remainder after the pitch class must equal a suffix, so table order does not matter:
// "Am7" leaves "m7", which is not "m". Every quality has at least three intervals, and callers may
// index that far. On failure the root may already be overwritten.
bool parse_chord(const std::string& name, Chord& chord) {
  static const struct {
    const char* suffix;
    std::vector<int> intervals;
  } QUALITIES[] = {
      {"", {0, 4, 7}},           {"m", {0, 3, 7}},        {"7", {0, 4, 7, 10}},
      {"m7", {0, 3, 7, 10}},     {"maj7", {0, 4, 7, 11}}, {"sus2", {0, 2, 7}},
      {"sus4", {0, 5, 7}},       {"dim", {0, 3, 6}},      {"add9", {0, 4, 7, 14}},
      {"m9", {0, 3, 7, 10, 14}}, {"6", {0, 4, 7, 9}},
  };
  const size_t used = read_pitch_class(name, chord.root);
  if (used == 0) return false;
  for (const auto& q : QUALITIES) {
    if (name.compare(used, std::string::npos, q.suffix) == 0) {
      chord.intervals = q.intervals;
      return true;
    }
  }
  return false;
}

bool parse_chords(const std::string& names, std::vector<Chord>& out) {
  std::istringstream in(names);
  std::string name;
  while (in >> name) {
    Chord chord;
    if (!parse_chord(name, chord)) return false;
    out.push_back(chord);
  }
  return !out.empty();
}

// Expands each token into single steps: "E5:4" becomes a strike and three holds, ".:4" four rests.
// Empty text gives no notes and still succeeds, which is how a section leaves a part silent.
bool melody_notes(const std::string& tokens, int steps, std::vector<Note>& out) {
  std::vector<Step> cycle;
  std::string text = tokens;
  std::replace(text.begin(), text.end(), '|', ' ');  // bar lines are for the reader
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    int count = 1;
    const size_t colon = token.find(':');
    if (colon != std::string::npos) {
      count = std::atoi(token.c_str() + colon + 1);
      token.resize(colon);
      if (count < 1) return false;
    }
    int midi = 0;
    Step first{StepKind::HOLD, 0, NORMAL};
    if (token == ".") {
      first.kind = StepKind::REST;
    } else if (token != "-") {
      if (!parse_note(token, midi)) return false;
      first = Step{StepKind::STRIKE, midi, NORMAL};
    }
    cycle.push_back(first);
    const StepKind rest_of = first.kind == StepKind::REST ? StepKind::REST : StepKind::HOLD;
    for (int i = 1; i < count; ++i) cycle.push_back(Step{rest_of, 0, NORMAL});
  }
  build_notes(
      cycle, steps, [](int midi, int) { return std::vector<int>{midi}; }, out);
  return true;
}

bool chord_notes(const std::string& pattern, ChordPart part, const std::vector<Chord>& chords,
                 int steps_per_bar, int steps, std::vector<Note>& out) {
  std::vector<Step> cycle;
  for (char c : pattern_chars(pattern)) {
    Step step;
    if (!chord_part_step(c, part, step)) return false;
    cycle.push_back(step);
  }
  // Returning here also keeps the chord lookup below from taking a modulo by zero.
  if (chords.empty()) return cycle.empty();
  auto pitches = [&](int code, int at) {
    // One chord per bar, starting over when they run out: with 16 steps a bar and two chords, step
    // 40 is in bar 2 and gets chord 0.
    const Chord& chord = chords[static_cast<size_t>(at / steps_per_bar) % chords.size()];
    if (part == ChordPart::BASS) return std::vector<int>{bass_note(chord, static_cast<char>(code))};
    if (part == ChordPart::ARP)
      return std::vector<int>{
          chord_tone(chord, root_in_register(chord.root, ARP_FLOOR), code - '1')};
    std::vector<int> all;
    const int root = root_in_register(chord.root, PAD_FLOOR);
    for (size_t i = 0; i < chord.intervals.size(); ++i) all.push_back(root + chord.intervals[i]);
    return all;
  };
  build_notes(cycle, steps, pitches, out);
  return true;
}

bool drum_hits(const std::string& pattern, int steps, std::vector<Hit>& out) {
  const std::vector<char> chars = pattern_chars(pattern);
  // The whole line is checked before the first hit goes out, so a bad character leaves `out` as it
  // was. '-' is refused, as drums have no holds.
  for (char c : chars) {
    synth::Drum drum;
    if (c != '.' && !drum_of(c, drum)) return false;
  }
  for (int i = 0; i < steps && !chars.empty(); ++i) {
    const char c = chars[static_cast<size_t>(i) % chars.size()];
    synth::Drum drum;
    if (c == '.' || !drum_of(c, drum)) continue;
    out.push_back(Hit{i, drum, std::isupper(static_cast<unsigned char>(c)) ? ACCENT : NORMAL});
  }
  return true;
}

double step_seconds(const Song& song) { return 60.0 / (song.bpm * 4.0); }

double song_seconds(const Song& song) {
  int steps = 0;
  for (const Section& s : song.sections) steps += s.bars * song.steps_per_bar;
  return steps * step_seconds(song) + song.tail_s;
}

namespace {

// Where the drums sit: hats a little right, toms a little left, and how
// much of each reaches the reverb.
struct DrumPlace {
  float pan, send;
};
DrumPlace place_of(synth::Drum drum) {
  switch (drum) {
    case synth::Drum::HAT_CLOSED:
    case synth::Drum::HAT_OPEN:
      return {0.3f, 0.05f};
    case synth::Drum::TOM:
      return {-0.3f, 0.2f};
    case synth::Drum::SNARE:
    case synth::Drum::CLAP:
      return {0.0f, 0.3f};
    case synth::Drum::RIM:
      return {-0.2f, 0.25f};
    case synth::Drum::CRASH:
      return {-0.15f, 0.2f};
    case synth::Drum::ZAP:
      return {0.4f, 0.4f};
    case synth::Drum::KICK:
      break;
  }
  return {0.0f, 0.0f};
}

struct Renderer {
  const Song& song;
  synth::Mix& mix;
  double step_s;

  // Swing delays odd steps, counted from the start of the song. At 108 BPM with swing 0.33 a step
  // is 0.139 s, and step 1 starts at 0.185 s.
  double time_of(int step) const {
    const double late = (step % 2) ? song.swing * step_s : 0.0;
    return step * step_s + late;
  }

  void play(const std::vector<Note>& notes, const synth::Patch& patch, int first_step,
            const Section& s, int steps, bool filtered) {
    for (const Note& n : notes) {
      const int at = first_step + n.step;
      float cutoff = 1.0f;
      if (filtered) {
        // The sweep is linear in the logarithm: halfway from 0.1 to 0.4 it is at 0.2, not 0.25.
        // Both ends must be above zero. Each note gets a single value, taken at the step it starts
        // on.
        const float f = static_cast<float>(n.step) / static_cast<float>(steps);
        cutoff = std::exp(std::log(s.filter_from) * (1.0f - f) + std::log(s.filter_to) * f);
      }
      // A hair shorter than its steps, so repeated notes are heard as such.
      const double length = time_of(at + n.length) - time_of(at) - 0.01;
      synth::add_note(mix, patch, time_of(at), length, static_cast<float>(n.midi), n.velocity,
                      cutoff);
    }
  }

  // Stops at the first text it cannot read and names it in `error`. Parts played before that are
  // already in the mix, so the caller has to discard it.
  bool section(const Section& s, int first_step, std::string& error) {
    const int steps = s.bars * song.steps_per_bar;
    std::vector<Chord> chords;
    if (!parse_chords(s.chords, chords)) return error = "chords \"" + s.chords + "\"", false;
    const struct {
      const std::string& text;
      const synth::Patch& patch;
    } melodies[] = {{s.lead, song.lead}, {s.counter, song.counter}};
    for (const auto& m : melodies) {
      std::vector<Note> notes;
      if (!melody_notes(m.text, steps, notes)) return error = "melody \"" + m.text + "\"", false;
      play(notes, m.patch, first_step, s, steps, false);
    }
    const struct {
      const std::string& text;
      ChordPart part;
      const synth::Patch& patch;
    } parts[] = {{s.bass, ChordPart::BASS, song.bass},
                 {s.arp, ChordPart::ARP, song.arp},
                 {s.pad, ChordPart::PAD, song.pad}};
    for (const auto& p : parts) {
      std::vector<Note> notes;
      if (!chord_notes(p.text, p.part, chords, song.steps_per_bar, steps, notes))
        return error = "pattern \"" + p.text + "\"", false;
      play(notes, p.patch, first_step, s, steps, true);
    }
    for (const std::string& line : s.drums) {
      std::vector<Hit> hits;
      if (!drum_hits(line, steps, hits)) return error = "drums \"" + line + "\"", false;
      for (const Hit& h : hits) {
        const DrumPlace place = place_of(h.drum);
        synth::add_drum(mix, h.drum, time_of(first_step + h.step), h.velocity * song.drum_gain,
                        place.pan, place.send);
      }
    }
    return true;
  }
};

}  // namespace

std::vector<float> render(const Song& song, std::string& error) {
  synth::Mix mix(song_seconds(song));
  Renderer renderer{song, mix, step_seconds(song)};
  std::vector<std::pair<double, float>> gain;
  int first_step = 0;
  for (const Section& s : song.sections) {
    if (!renderer.section(s, first_step, error)) return {};
    const int steps = s.bars * song.steps_per_bar;
    // The end point sits 1 ms before the next section's start point, so a jump in level between
    // sections has two distinct times.
    gain.emplace_back(first_step * renderer.step_s, s.gain_from);
    gain.emplace_back((first_step + steps) * renderer.step_s - 1e-3, s.gain_to);
    first_step += steps;
  }
  // The gain curve is applied to a mix that already has its echo and reverb.
  synth::apply_echo(mix, song.echo);
  synth::apply_reverb(mix, song.reverb);
  synth::apply_gain_curve(mix, gain);
  return synth::master(mix, song.loudness);
}

}  // namespace sequencer
