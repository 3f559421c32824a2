// A step sequencer for the demo disk's songs.
//
// A song is a list of sections; each section lasts some bars over a chord
// progression and gives each part a pattern as text, one step per 16th note.
// Patterns repeat until the section ends, so a one-bar drum loop or a
// four-bar melody fills an eight-bar section.
//
// Melody (tokens separated by spaces, '|' ignored):
//   "E5"  a note, "C#4" / "Bb3" with accidentals; "E5:4" lasts four steps
//   "-"   hold the sounding note one more step ("-:4" four steps)
//   "."   rest one step (".:4" four steps)
// Chord-following parts (one character per step, spaces ignored):
//   bass  r t f s = root, third, fifth, fourth chord tone (seventh or
//         octave); upper case one octave up; l = the fifth below the root
//   arp   1..9 = the chord's tones counted upwards through the octaves
//   pad   x = the whole chord (X accented)
//   all   '-' holds (a new chord re-strikes), '.' rests
// Drums (one character per step): k kick, s snare, c clap, h closed hat,
//   o open hat, t tom, r rim, y crash, z zap; upper case accented.
#ifndef TOOLS_DEMODISK_SEQUENCER_H
#define TOOLS_DEMODISK_SEQUENCER_H

#include <string>
#include <vector>

#include "synth.h"

namespace sequencer {

struct Chord {
  int root = 0;                // pitch class, C = 0
  std::vector<int> intervals;  // semitones above the root, starting with 0
};

// "C", "F#m", "Bb7", "Am7", "Dmaj7", "Gsus4", "Esus2", "Bdim", "Cadd9".
// Returns false on a name it does not know.
bool parse_chord(const std::string& name, Chord& chord);

struct Note {
  int step, length, midi;
  float velocity;
};
struct Hit {
  int step;
  synth::Drum drum;
  float velocity;
};

enum class ChordPart { BASS, ARP, PAD };

// Each expands a pattern over `steps` steps starting at step 0 into `out`;
// the chords apply one per bar of `steps_per_bar`, repeating. They return
// false on a character or token they do not know.
bool parse_chords(const std::string& names, std::vector<Chord>& out);
bool melody_notes(const std::string& tokens, int steps, std::vector<Note>& out);
bool chord_notes(const std::string& pattern, ChordPart part, const std::vector<Chord>& chords,
                 int steps_per_bar, int steps, std::vector<Note>& out);
bool drum_hits(const std::string& pattern, int steps, std::vector<Hit>& out);

struct Section {
  int bars = 4;
  std::string chords;  // names separated by spaces, one per bar
  std::string lead, counter, bass, arp, pad;
  std::vector<std::string> drums;              // any number of drum lines
  float filter_from = 1.0f, filter_to = 1.0f;  // cutoff scale of bass, arp and pad
  float gain_from = 1.0f, gain_to = 1.0f;      // whole-mix level across the section
};

struct Song {
  std::string title;
  float bpm = 120;
  float swing = 0;  // off-beat 16ths are late by this fraction of a step
  int steps_per_bar = 16;
  synth::Patch lead, counter, bass, arp, pad;
  float drum_gain = 1.0f;
  synth::EchoSettings echo;
  synth::ReverbSettings reverb;
  float loudness = 1.1f;  // peak level handed to synth::master
  double tail_s = 4.0;    // after the last bar, for releases and reverb
  std::vector<Section> sections;

  Section& section(int bars, const std::string& chords) {
    sections.push_back(Section{});
    sections.back().bars = bars;
    sections.back().chords = chords;
    return sections.back();
  }
};

double step_seconds(const Song& song);
double song_seconds(const Song& song);

// Renders the whole song to interleaved stereo at synth::SAMPLE_RATE.
// Returns an empty vector (and names the fault in `error`) on a pattern or
// chord it cannot read.
std::vector<float> render(const Song& song, std::string& error);

}  // namespace sequencer

#endif
