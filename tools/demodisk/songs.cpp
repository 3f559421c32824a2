/*
 * Composes five songs as data: each function fills a Song with a tempo, a patch for each part and
 * a list of sections whose patterns are text. Nothing is parsed here, so a mistyped note shows
 * only when sequencer::render() reads it. Shared helpers derive echo times from the tempo, build
 * common patches and write long drum lines. A part left unset in a section is silent. Text shorter
 * than its section repeats, so the steps of a phrase have to add up to whole bars to stay in line
 * with the chords.
 */
#include "songs.h"

#include <string>

namespace songs {

using sequencer::Section;
using sequencer::Song;
using synth::Patch;
using synth::Wave;

namespace {

// Echo times follow the beat: `steps` 16th notes.
void echo_in_steps(Song& song, double left_steps, double right_steps, float feedback) {
  // This reads the tempo, so bpm must be set before the call. At 126 BPM a step is 0.119 s and
  // three steps are 0.357 s.
  const double step = sequencer::step_seconds(song);
  song.echo.left_s = left_steps * step;
  song.echo.right_s = right_steps * step;
  song.echo.feedback = feedback;
}

// A drum line that strikes `hit` once at the start of `bars` bars of 16ths.
std::string once(char hit, int bars) {
  // `bars` must be at least 1; 4 bars give the hit and 63 rests. In a longer section the line
  // starts over, so a 4-bar line strikes twice in eight bars.
  return hit + std::string(static_cast<size_t>(bars * 16 - 1), '.');
}

// With no sustain level the note dies away over `decay` however long it is held, and the filter
// closes in the same time. The release is half of that: decay 0.12 gives 0.06.
Patch pluck(Wave wave, float cutoff, float decay, float gain) {
  Patch p;
  p.wave = wave;
  p.attack = 0.002f;
  p.decay = decay;
  p.sustain = 0.0f;
  p.release = decay * 0.5f;
  p.cutoff_hz = cutoff;
  p.filter_env_oct = 1.5f;
  p.filter_decay = decay;
  p.gain = gain;
  return p;
}

// Two copies of one wave, 11 cents apart, beat slowly against each other. Callers can still change
// single fields of the result, as last_transmission() does for its lead.
Patch pad(Wave wave, float cutoff, float attack, float release, float gain) {
  Patch p;
  p.wave = wave;
  p.wave2 = wave;
  p.mix2 = 1.0f;
  p.detune_cents = 11.0f;
  p.attack = attack;
  p.decay = 1.0f;
  p.sustain = 0.8f;
  p.release = release;
  p.cutoff_hz = cutoff;
  p.gain = gain;
  p.reverb_send = 0.5f;
  return p;
}

}  // namespace

// Electro in E minor: a machine powering up. Beeps of a self-test, a
// rising arpeggio, then the groove; it shuts down with falling beeps.
Song boot_sequence() {
  Song s;
  s.title = "Robot 2 - Boot Sequence";
  s.bpm = 126;
  echo_in_steps(s, 3, 6, 0.35f);

  s.lead.wave = Wave::SQUARE;
  s.lead.wave2 = Wave::PULSE25;
  s.lead.mix2 = 0.6f;
  s.lead.detune_cents = 7;
  s.lead.decay = 0.3f;
  s.lead.sustain = 0.6f;
  s.lead.release = 0.08f;
  s.lead.cutoff_hz = 2600;
  s.lead.filter_env_oct = 1.5f;
  s.lead.vibrato_hz = 5.5f;
  s.lead.vibrato_cents = 12;
  s.lead.gain = 0.2f;
  s.lead.pan = 0.1f;
  s.lead.echo_send = 0.3f;
  s.lead.reverb_send = 0.2f;

  s.counter = pluck(Wave::SQUARE, 6000, 0.07f, 0.12f);
  s.counter.pan = -0.4f;
  s.counter.echo_send = 0.45f;

  s.bass.wave = Wave::SAW;
  s.bass.wave2 = Wave::SQUARE;
  s.bass.mix2 = 0.5f;
  s.bass.detune_cents = 6;
  s.bass.decay = 0.2f;
  s.bass.sustain = 0.5f;
  s.bass.release = 0.04f;
  s.bass.cutoff_hz = 380;
  s.bass.resonance = 0.5f;
  s.bass.filter_env_oct = 2.0f;
  s.bass.filter_decay = 0.12f;
  s.bass.gain = 0.35f;

  s.arp = pluck(Wave::PULSE25, 2500, 0.12f, 0.11f);
  s.arp.pan = 0.35f;
  s.arp.echo_send = 0.35f;
  s.pad = pad(Wave::SAW, 1500, 0.4f, 0.8f, 0.06f);

  const char* groove_bass = "r.rR.rr. r.rR.r.R";
  // On a triad 4 is the root and 6 the fifth, both an octave up. Over Em, whose root lands on 64,
  // the tones 1, 3, 4 and 6 sound 64, 71, 76 and 83.
  const char* arp = "1.3.4.3. 1.3.4.6.";
  const std::vector<std::string> beat = {"K...K...K...K...", "....C.......C...",
                                         "h.H.h.H.h.H.h.Ho"};
  // Eight bars of 16 steps. The sections that use it run through four chords twice, so both halves
  // have to fit the same progression.
  const std::string melody_a =
      "E5:3 G5:3 B5:2 A5:2 G5:2 F#5:2 E5:2 | E5:3 G5:3 C6:4 B5:2 G5:2 E5:2 |"
      "D5:3 G5:3 B5:2 D6:4 B5:2 A5:2 | F#5:6 E5:2 D5:4 .:4 |"
      "B5:3 G5:3 E5:2 F#5:2 G5:2 A5:2 B5:2 | C6:6 B5:2 G5:4 E5:4 |"
      "D6:3 B5:3 G5:2 A5:2 B5:2 D6:4 | F#6:4 E6:4 D6:6 .:2";
  const std::string melody_b =
      "A5:2 C6:2 E6:4 D6:2 C6:2 B5:2 A5:2 | G5:4 B5:4 E5:6 .:2 |"
      "E5:2 G5:2 C6:2 E6:2 D6:2 C6:2 G5:4 | F#5:4 A5:4 D6:4 F#6:4 |"
      "A5:2 C6:2 E6:4 D6:2 C6:2 B5:2 A5:2 | B5:4 G5:4 E5:6 .:2 |"
      "C6:2 E6:2 G6:4 E6:2 C6:2 G5:2 E5:2 | D6:8 .:4 D5:2 F#5:2";
  const std::string beeps = "B6 . E7 . .:12";

  // x points into the song's vector of sections, and the next s.section() call may move them. Each
  // section is therefore filled in completely before x is set to the next one, and an older
  // pointer must not be used after that.
  Section* x = &s.section(2, "Em");  // self-test
  x->counter = "E6:2 .:14 | B6 . E7 .:13";
  x->arp = arp;
  x->pad = "-";
  // A sweep spans one section only. This one ends at 0.4, where the next begins, and that one
  // opens to the default of 1.0.
  x->filter_from = 0.1f;
  x->filter_to = 0.4f;
  x->gain_from = 0.4f;
  x = &s.section(2, "Em");  // powering up
  x->counter = "E6 . G6 . B6 . E7 . G7 . B7 . E7:2 .:2 | .:16";
  x->arp = arp;
  x->pad = "-";
  // The second line is two bars long, so its zap falls once, on step 30, two steps before the
  // groove.
  x->drums = {"h.h.h.h.h.h.h.hH", "................ ..............Z."};
  x->filter_from = 0.4f;
  x = &s.section(4, "Em C G D");  // the groove starts
  x->bass = groove_bass;
  x->arp = arp;
  x->pad = "-";
  x->counter = beeps;
  x->drums = beat;
  // The section has its own copy of `beat`, so adding the crash does not change later uses.
  x->drums.push_back(once('Y', 4));
  x = &s.section(8, "Em C G D");
  x->lead = melody_a;
  x->bass = groove_bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = beat;
  x = &s.section(8, "Am Em C D");
  x->lead = melody_b;
  x->counter = ".:8 E6 . B6 . E7 . .:2";
  // The closing s is the fourth chord tone; on these triads that is the octave, the same pitch as
  // R.
  x->bass = "r.rR.rr. r.rR.rRs";
  x->arp = "1324 1324 1324 1346";
  x->pad = "-";
  x->drums = beat;
  x->drums.push_back(once('Y', 8));
  x = &s.section(4, "C D Em Em");  // breakdown
  x->bass = "r-------r---R---";
  x->counter = beeps;
  x->pad = "-";
  x->arp = arp;
  x->drums = {"K.......K.......", "..h...h...h...h."};
  x->filter_from = 1.0f;
  // The next section starts its sweep from this 0.3 and opens to 1.2, past the patches' own
  // cutoff.
  x->filter_to = 0.3f;
  x = &s.section(4, "C D Em D");  // rebuild
  x->bass = groove_bass;
  x->arp = arp;
  x->pad = "-";
  // The snare roll is written out over four bars, because a one-bar line would repeat it in every
  // bar.
  x->drums = {"K...K...K...K...", "h.h.h.h.h.h.h.h.",
              "................................................s.s.s.s.sssssSSS"};
  x->filter_from = 0.3f;
  x->filter_to = 1.2f;
  x = &s.section(8, "Em C G D");
  x->lead = melody_a;
  x->counter = beeps;
  x->bass = groove_bass;
  x->arp = "1324 1324 1324 1346";
  x->pad = "-";
  x->drums = beat;
  x->drums.push_back(once('Y', 4));
  x = &s.section(3, "Em C D");  // winding down
  x->lead = "E5:8 B4:8 | C5:8 G5:8 | F#5:8 A5:8";
  x->bass = "r.......r.......";
  x->pad = "-";
  x->arp = arp;
  x->drums = {"K...K...K...K...", "....C.......C...", "h.h.h.h.h.h.h.h."};
  x = &s.section(1, "Em");  // power off
  x->lead = "E5:16";
  x->counter = "E7 . B6 . G6 . E6 . B5 . G5 . E5:4";
  x->bass = "r---------------";
  x->pad = "-";
  x->drums = {once('Y', 1)};
  x->gain_to = 0.7f;
  return s;
}

// Synth-pop in A minor with a heartbeat: tender verses, a chorus that
// lifts to F and G, and a heart that slows at the end.
Song tin_heart() {
  Song s;
  s.title = "Robot 1 - Tin Heart";
  s.bpm = 104;
  echo_in_steps(s, 3, 4, 0.3f);

  s.lead.wave = Wave::TRIANGLE;
  s.lead.wave2 = Wave::SINE;
  s.lead.mix2 = 0.3f;
  s.lead.octave2 = 1;
  s.lead.attack = 0.02f;
  s.lead.decay = 0.5f;
  s.lead.sustain = 0.7f;
  s.lead.release = 0.2f;
  s.lead.cutoff_hz = 5000;
  s.lead.vibrato_hz = 5;
  s.lead.vibrato_cents = 15;
  s.lead.vibrato_delay = 0.25f;
  s.lead.gain = 0.32f;
  s.lead.echo_send = 0.3f;
  s.lead.reverb_send = 0.35f;

  s.counter = pluck(Wave::SQUARE, 5000, 0.15f, 0.09f);
  s.counter.wave2 = Wave::PULSE25;
  s.counter.mix2 = 0.5f;
  s.counter.octave2 = 1;
  s.counter.pan = 0.4f;
  s.counter.echo_send = 0.4f;
  s.counter.reverb_send = 0.3f;

  s.bass.wave = Wave::SQUARE;
  s.bass.decay = 0.3f;
  s.bass.sustain = 0.6f;
  s.bass.release = 0.06f;
  s.bass.cutoff_hz = 600;
  s.bass.filter_env_oct = 1.0f;
  s.bass.gain = 0.3f;

  s.arp = pluck(Wave::SAW, 1800, 0.15f, 0.1f);
  s.arp.pan = -0.3f;
  s.arp.echo_send = 0.25f;
  s.pad = pad(Wave::SAW, 1200, 0.6f, 1.2f, 0.07f);

  // An accented beat and a softer one three steps later, 0.43 s at this tempo, then rests to the
  // end of the bar.
  const char* heartbeat = "K..k............";
  const std::string verse =
      "E5:4 C5:2 D5:2 E5:4 A5:4 | G5:2 F5:2 E5:2 C5:2 F5:8 | E5:4 G5:4 C6:4 B5:2 A5:2 |"
      "G5:8 D5:4 .:4 | E5:4 C5:2 D5:2 E5:4 A5:2 B5:2 | C6:4 A5:4 F5:4 A5:4 |"
      "G5:4 E5:4 C5:4 E5:2 D5:2 | D5:8 B4:4 .:4";
  const std::string chorus =
      "A5:6 G5:2 F5:4 A5:4 | B5:6 A5:2 G5:4 D6:4 | E6:6 D6:2 B5:4 G5:4 | A5:12 .:4 |"
      "A5:6 G5:2 F5:4 C6:4 | D6:6 C6:2 B5:4 G5:4 | B5:4 E6:4 D6:4 B5:4 | C6:4 B5:4 A5:8";
  const std::vector<std::string> verse_beat = {"K.......K.k.....", "....S.......S...",
                                               "h.h.h.h.h.h.h.h."};
  const std::vector<std::string> chorus_beat = {"K...K...K...K.k.", "....C.......C...",
                                                "hhhHhhhHhhhHhhho"};
  const char* plinks = "A6:2 .:6 E6:2 .:6";

  Section* x = &s.section(4, "Am F C G");  // heartbeat
  x->pad = "-";
  x->arp = "1.2.3.2.4.3.2.3.";
  x->counter = plinks;
  x->drums = {heartbeat};
  x->filter_from = 0.3f;
  x->gain_from = 0.4f;
  // The first round has a plain verse and adds a bridge after the chorus; the second brings in the
  // arp and the plinks and skips the bridge. With the opening and the ending that makes 4 + 20 +
  // 16 + 4 = 44 bars.
  for (int round = 0; round < 2; ++round) {
    x = &s.section(8, "Am F C G");
    x->lead = verse;
    x->bass = "r..r..r.f..f..t.";
    x->pad = "-";
    x->arp = round ? "1.2.3.2.4.3.2.3." : "";
    x->counter = round ? plinks : "";
    x->drums = verse_beat;
    x = &s.section(8, "F G Em Am");
    x->lead = chorus;
    x->bass = "r.rRr.rRr.rRr.rR";
    x->pad = "-";
    x->arp = "1324132413241324";
    x->counter = ".:8 C7:2 .:2 B6:2 .:2";
    x->drums = chorus_beat;
    // In eight bars the 4-bar line strikes on bars 1 and 5, softly in the first round and accented
    // in the second.
    x->drums.push_back(round ? once('Y', 4) : once('y', 4));
    if (round == 0) {
      x = &s.section(4, "Dm7 G C Am");  // the counter melody alone
      x->counter =
          "D6:2 F6:2 A6:4 G6:4 F6:4 | G6:2 B6:2 D7:4 B6:4 G6:4 | E6:4 G6:4 C7:8 | A6:12 .:4";
      x->bass = "r-------f-------";
      x->pad = "-";
      x->drums = {heartbeat, "..h...h...h...h."};
    }
  }
  x = &s.section(4, "F G Am Am");  // the heart slows
  x->lead = "A5:16 | B5:16 | C6:16 | A5:16";
  x->bass = "r---------------";
  x->pad = "-";
  x->arp = "1...2...3...4...";
  // The heartbeat sounds in bars 1 and 3 only, where the earlier pattern had it in each bar: the
  // tempo stays and the gaps grow.
  x->drums = {"K..k............ ................ K..k............ ................"};
  x->gain_to = 0.0f;
  s.tail_s = 3.0;
  return s;
}

// A swung twelve-bar blues in G: servos whirr, the walking bass struts.
Song servo_shuffle() {
  Song s;
  s.title = "Robot 3 - Servo Shuffle";
  s.bpm = 108;
  // A pair of 16ths splits 1.33 to 0.67, close to the 2 to 1 of a triplet shuffle; at 108 BPM odd
  // steps come 46 ms late.
  s.swing = 0.33f;
  echo_in_steps(s, 2, 3, 0.25f);

  // A wah-like lead: a resonant filter snapping open on each note.
  s.lead.wave = Wave::SQUARE;
  s.lead.attack = 0.004f;
  s.lead.decay = 0.25f;
  s.lead.sustain = 0.6f;
  s.lead.release = 0.06f;
  s.lead.cutoff_hz = 900;
  s.lead.resonance = 0.65f;
  s.lead.filter_env_oct = 2.2f;
  s.lead.filter_decay = 0.15f;
  s.lead.vibrato_hz = 6;
  s.lead.vibrato_cents = 18;
  s.lead.gain = 0.3f;
  s.lead.pan = -0.1f;
  s.lead.echo_send = 0.2f;
  s.lead.reverb_send = 0.2f;

  s.counter = pluck(Wave::PULSE25, 4000, 0.1f, 0.12f);
  s.counter.pan = 0.45f;
  s.counter.echo_send = 0.3f;

  s.bass.wave = Wave::SAW;
  s.bass.decay = 0.15f;
  s.bass.sustain = 0.4f;
  s.bass.release = 0.04f;
  s.bass.cutoff_hz = 500;
  s.bass.resonance = 0.4f;
  s.bass.filter_env_oct = 1.5f;
  s.bass.filter_decay = 0.1f;
  s.bass.gain = 0.4f;

  // A drawbar organ for the stabs: sine with its octave.
  s.pad.wave = Wave::SINE;
  s.pad.wave2 = Wave::SINE;
  s.pad.mix2 = 0.5f;
  s.pad.octave2 = 1;
  s.pad.attack = 0.01f;
  s.pad.decay = 0.3f;
  s.pad.sustain = 0.8f;
  s.pad.release = 0.08f;
  s.pad.gain = 0.1f;
  s.pad.pan = 0.2f;
  s.pad.reverb_send = 0.3f;

  s.arp = pluck(Wave::TRIANGLE, 3000, 0.2f, 0.1f);

  // Twelve names for twelve bars: the chords run through once in each chorus, and the melody's 192
  // steps line up with them.
  const std::string blues = "G7 G7 G7 G7 C7 C7 G7 G7 D7 C7 G7 D7";
  const std::string melody =
      "G5:2 Bb5:2 G5:2 C6:2 Bb5:2 G5:2 F5:2 G5:2 | D5:4 F5:2 G5:6 .:4 |"
      "G5:2 Bb5:2 C6:2 Db6:2 D6:4 Bb5:2 G5:2 | F5:2 G5:2 .:12 |"
      "C6:4 Bb5:2 G5:2 E5:4 G5:4 | Bb5:2 C6:2 Bb5:2 G5:2 E5:8 |"
      "D6:4 B5:2 G5:2 D5:4 F5:2 G5:2 | G5:6 .:10 |"
      "A5:2 C6:2 D6:4 C6:2 A5:2 F#5:4 | G5:2 Bb5:2 C6:4 Bb5:2 G5:2 E5:4 |"
      "G5:4 D5:2 F5:2 G5:8 | A5:2 F#5:2 D5:4 .:8";
  // Over G7 this climbs 31, 35, 38, 41, 43 and comes back down. Its strikes are all on even steps,
  // so swing does not delay them.
  const char* walk = "r.t.f.s.R.s.f.t.";
  const char* stabs = "..x-..x-..x-x-..";
  // The hits on odd steps, such as the soft snare on 15 and the hats on 3 and 7, are the ones that
  // swing makes late.
  const std::vector<std::string> shuffle = {"K.....k.K.....k.", "....S.......S..s",
                                            "h.hhH.hhh.hhH.hh"};
  // A two-bar phrase that fills the second half of one bar and rests through the next.
  const char* servo_riff = ".:8 G6 . D6 . F6 . G6 . | .:16";

  Section* x = &s.section(4, "G7");  // servos warming up
  x->bass = "r.......r.......";
  x->drums = {"r.....r.r.....r.",
              "................ ......z......... ................ ..........t.t.T."};
  x->counter = ".:16 | .:8 G6 . D6 . F6 . G6 .";
  x->gain_from = 0.5f;
  x = &s.section(12, blues);
  x->lead = melody;
  x->bass = walk;
  x->pad = stabs;
  x->drums = shuffle;
  x = &s.section(12, blues);
  x->lead = melody;
  x->counter = servo_riff;
  x->bass = walk;
  x->pad = stabs;
  x->drums = shuffle;
  // The 4-bar line strikes on bars 1, 5 and 9, where the three lines of the blues begin.
  x->drums.push_back(once('Y', 4));
  x = &s.section(4, "G7 G7 C7 D7");  // the servo break
  x->bass = "r..r..R.r..r.Rs.";
  x->counter = servo_riff;
  // The chords here have four tones, so 5 is the root an octave up and 6 the third above it; on a
  // triad the octave would be 4.
  x->arp = "1.3.5.3.6.5.3.2.";
  x->drums = {"K.....k.K.....k.", ".....z.........z", "h.hhh.hhh.hhh.hh",
              "................ ................ ................ ....t.t.T.t.TT.."};
  x = &s.section(12, blues);
  x->lead = melody;
  x->counter = servo_riff;
  x->arp = "1.3.5.3.";
  x->bass = walk;
  x->pad = stabs;
  x->drums = shuffle;
  x->drums.push_back(once('Y', 4));
  x = &s.section(2, "G7 G7");  // tag
  x->lead = "G5:2 Bb5:2 B5:2 D6:2 G6:8 | .:16";
  x->bass = "r.t.f.s.R-------";
  x->pad = "x---------------";
  x->drums = {"K.......Y....... ................"};
  x->gain_to = 0.5f;
  return s;
}

// A waltz in F for a music box: bells over a soft flute, a slow heartbeat
// of a kick, and a lullaby that winds down.
Song circuit_lullaby() {
  Song s;
  s.title = "Robot 4 - Circuit Lullaby";
  s.bpm = 76;
  // Three beats of four steps. once() counts 16 steps a bar and would drift against these bars, so
  // the drum lines are written out with 12 steps.
  s.steps_per_bar = 12;
  // The drums in this song are all lower case, so they are played at 0.7 * 0.45 = 0.315.
  s.drum_gain = 0.45f;
  echo_in_steps(s, 4, 6, 0.4f);
  s.reverb.size = 0.9f;
  s.reverb.wet = 0.35f;
  s.tail_s = 5.0;

  // The music box: a sine with a quiet partner two octaves up, struck.
  s.lead.wave = Wave::SINE;
  s.lead.wave2 = Wave::SINE;
  s.lead.mix2 = 0.25f;
  s.lead.octave2 = 2;
  s.lead.attack = 0.002f;
  s.lead.decay = 0.6f;
  s.lead.sustain = 0.0f;
  s.lead.release = 0.4f;
  s.lead.gain = 0.3f;
  s.lead.pan = 0.15f;
  s.lead.echo_send = 0.35f;
  s.lead.reverb_send = 0.5f;

  s.counter.wave = Wave::TRIANGLE;
  s.counter.attack = 0.08f;
  s.counter.decay = 0.5f;
  s.counter.sustain = 0.8f;
  s.counter.release = 0.3f;
  s.counter.cutoff_hz = 3000;
  s.counter.vibrato_hz = 4.5f;
  s.counter.vibrato_cents = 14;
  s.counter.gain = 0.25f;
  s.counter.pan = -0.2f;
  s.counter.echo_send = 0.2f;
  s.counter.reverb_send = 0.5f;

  s.bass.wave = Wave::SINE;
  s.bass.attack = 0.01f;
  s.bass.decay = 0.8f;
  s.bass.sustain = 0.3f;
  s.bass.release = 0.3f;
  s.bass.gain = 0.35f;

  s.arp = pluck(Wave::TRIANGLE, 2500, 0.3f, 0.12f);
  s.arp.pan = -0.35f;
  s.arp.echo_send = 0.3f;
  s.arp.reverb_send = 0.3f;
  s.pad = pad(Wave::TRIANGLE, 900, 1.0f, 1.5f, 0.1f);

  const std::string chords_a = "F C Dm Bb F Bb C F";
  const std::string melody_a =
      "A5:4 C6:4 A5:4 | G5:8 E5:4 | F5:4 A5:4 D6:4 | C6:8 Bb5:4 |"
      "A5:4 F5:4 A5:4 | D6:4 C6:4 Bb5:4 | G5:4 A5:2 Bb5:2 G5:4 | F5:12";
  const std::string melody_b =
      "F5:4 E5:4 D5:4 | E5:4 A5:4 C6:4 | D6:8 C6:4 | A5:12 |"
      "Bb5:4 A5:4 G5:4 | E5:4 G5:4 C6:4 | A5:4 G5:4 F5:4 | G5:8 .:4";
  const char* arp = "1.3.4.3.5.3.";
  const char* bass = "r.......f...";
  // The kick marks beat 1 and the rim beats 2 and 3, which are steps 4 and 8.
  const std::vector<std::string> rock = {"k...........", "....r...r..."};

  Section* x = &s.section(4, "F C Dm Bb");  // the box opens
  x->arp = arp;
  x->pad = "-";
  x->filter_from = 0.4f;
  x->gain_from = 0.3f;
  x = &s.section(8, chords_a);
  x->lead = melody_a;
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = rock;
  x = &s.section(8, "Dm Am Bb F Gm C F C");
  // The parts trade places: the counter carries the tune while the lead drops to one note every
  // second bar.
  x->counter = melody_b;
  x->lead = ".:4 A6 . . . .:4 | .:12";
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = {"k...........", "....r...r...", "..h...h...h."};
  x = &s.section(8, chords_a);
  x->lead = melody_a;
  // One chord tone is held through each bar: E5 over C, D5 over both Dm and Bb. The repeated D5
  // sounds twice, because each named note is a new strike.
  x->counter = "F5:12 | E5:12 | D5:12 | D5:12 | C5:12 | D5:12 | E5:12 | F5:12";
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = rock;
  x = &s.section(6, "F Bb F C F F");  // winding down
  x->lead = "A5:4 G5:4 F5:4 | D6:12 | C6:12 | G5:12 | F5:12 | .:12";
  x->bass = "r-----------";
  x->arp = "1...3...4...";
  x->pad = "-";
  x->drums = {"k..........."};
  x->gain_to = 0.25f;
  return s;
}

// Trip-hop in D minor: a lonely lead, a distress call in Morse code and
// radio static, until the signal fades.
Song last_transmission() {
  Song s;
  s.title = "Robot 47 - Last Transmission";
  s.bpm = 84;
  echo_in_steps(s, 3, 6, 0.45f);
  s.reverb.size = 0.85f;
  s.reverb.wet = 0.3f;
  s.tail_s = 5.0;

  // pad() returns a complete patch, so the changes below have to come after it or they would be
  // lost.
  s.lead = pad(Wave::SAW, 2000, 0.05f, 0.3f, 0.16f);
  s.lead.sustain = 0.75f;
  s.lead.detune_cents = 8;
  s.lead.filter_env_oct = 0.8f;
  s.lead.filter_decay = 0.4f;
  s.lead.vibrato_hz = 5;
  s.lead.vibrato_cents = 16;
  s.lead.echo_send = 0.45f;
  s.lead.reverb_send = 0.45f;

  // The Morse beeper: a plain sine switched on and off.
  s.counter.wave = Wave::SINE;
  s.counter.attack = 0.003f;
  s.counter.sustain = 1.0f;
  s.counter.release = 0.01f;
  s.counter.gain = 0.1f;
  s.counter.pan = 0.5f;
  s.counter.echo_send = 0.3f;
  s.counter.reverb_send = 0.3f;

  s.bass.wave = Wave::SINE;
  s.bass.wave2 = Wave::TRIANGLE;
  s.bass.mix2 = 0.4f;
  s.bass.attack = 0.01f;
  s.bass.decay = 1.0f;
  s.bass.sustain = 0.6f;
  s.bass.release = 0.2f;
  s.bass.cutoff_hz = 900;
  s.bass.gain = 0.4f;

  s.arp = pluck(Wave::PULSE25, 2200, 0.18f, 0.08f);
  s.arp.pan = -0.4f;
  s.arp.echo_send = 0.5f;
  s.pad = pad(Wave::SAW, 900, 1.5f, 2.0f, 0.08f);

  // ... --- ... , a dot a step, a dash three.
  const char* sos = "A6 . A6 . A6 .:3 A6:3 . A6:3 . A6:3 .:3 A6 . A6 . A6 .:5";
  const std::string melody_a =
      "A5:6 F5:2 D5:4 E5:4 | F5:6 D5:2 Bb4:8 | C5:4 F5:4 A5:4 G5:4 | E5:8 G5:4 C5:4 |"
      "A5:6 C6:2 D6:8 | D6:4 C6:4 Bb5:4 F5:4 | A5:6 G5:2 F5:4 C6:4 | G5:12 .:4";
  // Two passes over Gm Dm Bb A. The C# appears only in the A bars, where it is the chord's third.
  const std::string melody_b =
      "Bb5:6 A5:2 G5:8 | F5:6 E5:2 D5:8 | D5:4 F5:4 Bb5:4 D6:4 | C#6:8 E6:4 A5:4 |"
      "D6:6 Bb5:2 G5:8 | A5:6 F5:2 D6:8 | F6:4 D6:4 Bb5:4 F5:4 | E5:8 C#5:4 A4:4";
  const std::vector<std::string> half_time = {"K.........K.....", "........S.......",
                                              "..h...h...h...h."};
  const char* arp = "1..3..4..3..2...";
  const char* bass = "r.....r.r.......";

  Section* x = &s.section(4, "Dm Dm Bb Bb");  // static and a distress call
  // The call is 32 steps long, two bars, so it is sent twice in this section.
  x->counter = sos;
  x->bass = "r---------------";
  x->pad = "-";
  x->drums = {once('y', 2)};
  x->gain_from = 0.3f;
  x = &s.section(8, "Dm Bb F C");
  x->lead = melody_a;
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = half_time;
  x = &s.section(8, "Gm Dm Bb A");
  x->lead = melody_b;
  // 96 steps of rest are six bars; the call's 32 steps then fill the last two of the eight.
  x->counter = ".:96 " + std::string(sos);
  x->bass = bass;
  x->arp = "1..3..4..3..5.4.";
  x->pad = "-";
  x->drums = half_time;
  x->drums.push_back("....r......r....");
  x = &s.section(4, "Dm Bb F C");  // only the signal
  x->counter = sos;
  x->arp = arp;
  x->bass = "r---------------";
  x->pad = "-";
  x->drums = {once('y', 2)};
  // The sweep dulls the bass and arp only. Melodies are played without the section filter, so the
  // signal keeps its tone.
  x->filter_from = 1.0f;
  x->filter_to = 0.35f;
  x = &s.section(8, "Dm Bb F C");
  x->lead = melody_a;
  x->counter = ".:16 | .:16 | .:16 | .:16 | .:16 | .:16 | " + std::string(sos);
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = half_time;
  x->drums.push_back(once('Y', 8));
  x->drums.push_back("....r......r....");
  x = &s.section(2, "Dm Bb");
  x->lead = "D6:16 | D6:8 F5:8";
  x->bass = bass;
  x->arp = arp;
  x->pad = "-";
  x->drums = half_time;
  x = &s.section(2, "C Dm");  // signal lost
  x->lead = "E5:16 | D5:16";
  // Only the first three dots of the call are sent before it breaks off.
  x->counter = "A6 . A6 . A6 .:11 | .:16";
  x->bass = "r---------------";
  x->pad = "-";
  x->drums = {once('y', 2)};
  // The level falls from 1 to 0 over these two bars, about 5.7 s at 84 BPM.
  x->gain_to = 0.0f;
  return s;
}

}  // namespace songs
