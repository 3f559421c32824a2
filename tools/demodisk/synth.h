// The demo disk's synthesizer: subtractive voices, a drum kit made of noise
// and pitch sweeps, and a ping-pong echo plus a small reverb on send buses.
//
// Everything renders offline into float buffers at `SAMPLE_RATE`; nothing is
// real-time. Notes are rendered one at a time straight into the mix, so the
// cost is proportional to the total length of all notes. Float maths and a
// seeded noise generator make a render depend only on its input.
#ifndef TOOLS_DEMODISK_SYNTH_H
#define TOOLS_DEMODISK_SYNTH_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace synth {

constexpr int SAMPLE_RATE = 44100;

enum class Wave : uint8_t { SINE, TRIANGLE, SAW, SQUARE, PULSE25, NOISE };

// One melodic instrument. Times in seconds, levels 0..1.
struct Patch {
  Wave wave = Wave::SAW;
  Wave wave2 = Wave::SAW;  // second oscillator, mixed in by `mix2`
  float mix2 = 0.0f;
  float detune_cents = 0.0f;  // second oscillator against the first
  float octave2 = 0.0f;       // second oscillator's octave offset
  float attack = 0.005f, decay = 0.2f, sustain = 0.7f, release = 0.1f;
  float cutoff_hz = 8000.0f;    // low-pass cutoff at rest
  float resonance = 0.1f;       // 0 (none) .. 0.95 (nearly self-oscillating)
  float filter_env_oct = 0.0f;  // octaves the cutoff opens at note start
  float filter_decay = 0.2f;    // how fast that opening closes
  float vibrato_hz = 0.0f, vibrato_cents = 0.0f, vibrato_delay = 0.3f;
  float gain = 0.3f;
  float pan = 0.0f;  // -1 left .. 1 right
  float echo_send = 0.0f, reverb_send = 0.0f;
};

enum class Drum : uint8_t { KICK, SNARE, CLAP, HAT_CLOSED, HAT_OPEN, TOM, RIM, CRASH, ZAP };

// The stereo mix and its two send buses, all the length of the track.
struct Mix {
  std::vector<float> left, right;
  std::vector<float> echo_bus, reverb_bus;  // mono sends
  explicit Mix(double seconds);
  size_t frames() const { return left.size(); }
};

float midi_to_hz(float midi);

// `cutoff_scale` multiplies the patch's cutoff (a section's filter sweep).
void add_note(Mix& mix, const Patch& patch, double start_s, double length_s, float midi,
              float velocity, float cutoff_scale = 1.0f);
void add_drum(Mix& mix, Drum drum, double start_s, float velocity, float pan = 0.0f,
              float send = 0.0f);
// One drum hit at full velocity, mono, as add_drum mixes it in; `seed`
// picks the noise.
std::vector<float> drum_sound(Drum drum, uint32_t seed);

struct EchoSettings {
  double left_s = 0.3, right_s = 0.45;
  float feedback = 0.35f, damping = 0.4f;  // damping: low-pass in the loop, 0..1
};
struct ReverbSettings {
  float size = 0.8f;  // 0..1, comb feedback
  float damping = 0.3f;
  float wet = 0.25f;
};

// Runs the send buses through their effects into the mix and clears them.
void apply_echo(Mix& mix, const EchoSettings& echo);
void apply_reverb(Mix& mix, const ReverbSettings& reverb);

// Multiplies the mix by a gain curve given as (seconds, gain) points, linear
// between them; before the first and after the last point the end values hold.
void apply_gain_curve(Mix& mix, const std::vector<std::pair<double, float>>& points);

// Scales to `peak` and rounds peaks off gently so no sample reaches full
// scale after lossy encoding; returns interleaved left/right frames.
std::vector<float> master(const Mix& mix, float peak);

}  // namespace synth

#endif
