// The pattern language the songs are written in, and the XM tuning that
// makes module notes sound at the intended pitch.
#include "sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xm_writer.h"

namespace {

using sequencer::Chord;
using sequencer::ChordPart;
using sequencer::Note;

std::vector<Chord> chords(const char* names) {
  std::vector<Chord> out;
  // EXPECT, because GoogleTest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(sequencer::parse_chords(names, out)) << names;
  return out;
}

void expect_notes(const std::vector<Note>& got, const std::vector<Note>& want) {
  // Stops before the loop could index past a shorter list. Only step, length and midi are
  // compared; the fourth value in the expected notes is not.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].step, want[i].step) << "note " << i;
    EXPECT_EQ(got[i].length, want[i].length) << "note " << i;
    EXPECT_EQ(got[i].midi, want[i].midi) << "note " << i;
  }
}

TEST(Sequencer, MelodyHoldsRestsAndRepeatsItsCycle) {
  std::vector<Note> notes;
  // 7 steps of pattern over 9 steps: the cycle starts again at step 7.
  ASSERT_TRUE(sequencer::melody_notes("E5:2 - | . C#4 Bb3:2", 9, notes));
  // The bar line takes no step. E5 lasts 2 steps plus the hold, step 3 rests, and the repeated E5
  // at step 7 is cut to 2 steps by the end at 9.
  expect_notes(notes, {{0, 3, 76, 0}, {4, 1, 61, 0}, {5, 2, 58, 0}, {7, 2, 76, 0}});
}

TEST(Sequencer, ChordPartsFollowTheBarsChord) {
  std::vector<Note> notes;
  // A hold across a chord change strikes the new chord's note.
  ASSERT_TRUE(sequencer::chord_notes("r" + std::string(31, '-'), ChordPart::BASS, chords("C G"), 16,
                                     32, notes));
  // With 16 steps to a bar, the hold is split at step 16. G sounds at 31, below the C at 36.
  expect_notes(notes, {{0, 16, 36, 0}, {16, 16, 31, 0}});

  notes.clear();
  ASSERT_TRUE(sequencer::chord_notes("1 3 4 6", ChordPart::ARP, chords("C"), 16, 4, notes));
  // Digits count chord notes from 1 and run on into the next octave: in C, 3 is G at 67, 4 is C at
  // 72 and 6 is G at 79.
  expect_notes(notes, {{0, 1, 60, 0}, {1, 1, 67, 0}, {2, 1, 72, 0}, {3, 1, 79, 0}});

  notes.clear();
  ASSERT_TRUE(sequencer::chord_notes("x-.", ChordPart::PAD, chords("Am7"), 16, 3, notes));
  // One strike gives all four chord notes the same step and length.
  expect_notes(notes, {{0, 2, 57, 0}, {0, 2, 60, 0}, {0, 2, 64, 0}, {0, 2, 67, 0}});
}

TEST(Sequencer, ChordNamesAndDrums) {
  Chord chord;
  ASSERT_TRUE(sequencer::parse_chord("F#m", chord));
  // Roots are semitones above C, intervals semitones above the root.
  EXPECT_EQ(chord.root, 6);
  EXPECT_EQ(chord.intervals, (std::vector<int>{0, 3, 7}));
  ASSERT_TRUE(sequencer::parse_chord("Bb7", chord));
  EXPECT_EQ(chord.root, 10);
  EXPECT_EQ(chord.intervals, (std::vector<int>{0, 4, 7, 10}));

  std::vector<sequencer::Hit> hits;
  ASSERT_TRUE(sequencer::drum_hits("K.s.", 6, hits));
  // Four steps of pattern over six: K at 0, s at 2, then K again at 4.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].drum, synth::Drum::KICK);
  EXPECT_GT(hits[0].velocity, hits[1].velocity);  // upper case is the accent
  EXPECT_EQ(hits[1].drum, synth::Drum::SNARE);
  EXPECT_EQ(hits[1].step, 2);
  EXPECT_EQ(hits[2].step, 4);
}

TEST(Sequencer, RejectsWhatItCannotRead) {
  std::vector<Note> notes;
  std::vector<sequencer::Hit> hits;
  std::vector<Chord> out;
  Chord chord;
  // Several patterns open with a valid token, so one bad token must reject the whole text. Digit 0
  // fails because chord notes count from 1.
  EXPECT_FALSE(sequencer::melody_notes("E5 H5", 4, notes));
  EXPECT_FALSE(sequencer::melody_notes("E5:0", 4, notes));
  EXPECT_FALSE(sequencer::melody_notes("E", 4, notes));
  EXPECT_FALSE(sequencer::chord_notes("rq", ChordPart::BASS, chords("C"), 16, 4, notes));
  EXPECT_FALSE(sequencer::chord_notes("10", ChordPart::ARP, chords("C"), 16, 4, notes));
  EXPECT_FALSE(sequencer::drum_hits("k.q.", 4, hits));
  EXPECT_FALSE(sequencer::parse_chord("Hm", chord));
  EXPECT_FALSE(sequencer::parse_chord("Cxyz", chord));
  EXPECT_FALSE(sequencer::parse_chords("", out));
}

TEST(XmWriter, TuningPlaysASampleAtItsOwnRate) {
  for (double rate : {8363.0, 16726.0, 22050.0, 33488.6, 44100.0}) {
    xm_writer::Sample sample;
    xm_writer::tune_to_rate(sample, rate);
    // XM plays a sample at 8363 Hz when both fields are 0. relative_note is in semitones and
    // finetune in 1/128 semitone, so 12 and 0 give 16726 Hz.
    const double played =
        8363.0 * std::exp2((sample.relative_note + sample.finetune / 128.0) / 12.0);
    // One finetune step changes the rate by about 0.00045, so the result may be off by one step at
    // most.
    EXPECT_NEAR(played / rate, 1.0, 0.0005) << rate;
  }
}

}  // namespace
