/*
 * Renders notes and drum hits as mono buffers and adds them to a stereo mix that also carries an
 * echo bus and a reverb bus. Voices have to be added before the effects run, because apply_echo
 * and apply_reverb consume the buses and zero them. Echo comes before reverb, since it writes part
 * of its repeats into the reverb bus. The gain curve and the mastering step see only left and
 * right, so they belong after both effects. Noise seeds come from the start sample, so the same
 * calls give the same audio.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace synth {

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float SR = static_cast<float>(SAMPLE_RATE);
// Filter cutoffs and vibrato move in blocks of this many samples: far
// cheaper than per sample, and too short to hear as steps.
constexpr int CONTROL_BLOCK = 16;

// xorshift32: a tiny, seedable noise source, so renders are repeatable.
struct Noise {
  uint32_t state;
  // Xorshift can't leave state 0, so a zero seed is swapped for a nonzero constant.
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top 24 bits fit a float exactly and map to -1 up to just under 1; for example 8388608
    // gives 0.
    return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
};

// Zero-delay-feedback state-variable filter (the trapezoidal form), stable
// at any cutoff below Nyquist, with low, band and high outputs at once.
struct Svf {
  float ic1 = 0, ic2 = 0, a1 = 0, a2 = 0, a3 = 0, k = 2;
  float low = 0, band = 0, high = 0;
  void tune(float cutoff_hz, float resonance) {
    // The tangent runs off to infinity at half the sample rate, so the cutoff is held at 0.45 of
    // it. Resonance 0 gives k = 2, full damping; resonance 1 gives k = 0, none.
    const float g = std::tan(PI * std::min(cutoff_hz, SR * 0.45f) / SR);
    k = 2.0f - 2.0f * resonance;
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
  }
  void run(float in) {
    const float v3 = in - ic2;
    const float v1 = a1 * ic1 + a2 * v3;
    const float v2 = ic2 + a2 * ic1 + a3 * v3;
    // The integrator memories are updated only after v1 and v2 are solved from their old values.
    // High is then what remains of the input after k * band and low.
    ic1 = 2.0f * v1 - ic1;
    ic2 = 2.0f * v2 - ic2;
    low = v2;
    band = v1;
    high = in - k * v1 - v2;
  }
};

// Band-limited step correction for saw and pulse edges (polyBLEP).
float blep(float t, float dt) {
  // The phase t is in 0..1 and dt is its step per sample. Only the sample on either side of the
  // wrap is changed: with dt = 0.01, t = 0.995 gives 0.25 and t = 0.005 gives -0.25.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0f;
  }
  if (t > 1.0f - dt) {
    t = (t - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

float pulse(float phase, float dt, float width) {
  // Phase measured from the falling edge, so it is 0 where phase equals width. With width 0.25,
  // phase 0.3 gives 1.05, wrapped to 0.05. The rising edge adds its correction and the falling
  // edge subtracts it.
  float edge = phase + (1.0f - width);
  if (edge >= 1.0f) edge -= 1.0f;
  return (phase < width ? 1.0f : -1.0f) + blep(phase, dt) - blep(edge, dt);
}

float oscillator(Wave wave, float phase, float dt, Noise& noise) {
  switch (wave) {
    case Wave::SINE:
      return std::sin(2.0f * PI * phase);
    case Wave::TRIANGLE:
      return 1.0f - 4.0f * std::fabs(phase - 0.5f);
    case Wave::SAW:
      return 2.0f * phase - 1.0f - blep(phase, dt);
    case Wave::SQUARE:
      return pulse(phase, dt, 0.5f);
    case Wave::PULSE25:
      return pulse(phase, dt, 0.25f);
    case Wave::NOISE:
      return noise.next();
  }
  return 0.0f;
}

// One subtraction is enough only while dt stays below 1, that is, for frequencies under the sample
// rate.
void advance(float& phase, float dt) {
  phase += dt;
  if (phase >= 1.0f) phase -= 1.0f;
}

// Attack, decay to sustain, release: linear rise, exponential falls.
// `decay` and `release` are time constants (the level falls to 1/e).
struct Envelope {
  // Call at() once per sample with i rising by one, because each fall multiplies the level left by
  // the previous call.
  int attack_samples, off_sample;
  float sustain, decay_mul, release_mul, level = 0, held = 0;
  Envelope(const Patch& p, int off)
      : attack_samples(std::max(1, static_cast<int>(p.attack * SR))),
        off_sample(off),
        sustain(p.sustain),
        decay_mul(std::exp(-1.0f / (std::max(p.decay, 1e-4f) * SR))),
        release_mul(std::exp(-1.0f / (std::max(p.release, 1e-4f) * SR))) {}
  float at(int i) {
    // Release is tested first, so a note that ends during its attack falls from the level it had
    // reached. With a 100-sample attack and off_sample 50, it falls from 0.49.
    if (i >= off_sample) {
      level *= release_mul;
    } else if (i < attack_samples) {
      level = held = static_cast<float>(i) / static_cast<float>(attack_samples);
    } else {
      held = sustain + (held - sustain) * decay_mul;
      level = held;
    }
    return level;
  }
};

void pan_gains(float pan, float& gl, float& gr) {
  // Equal-power panning: the squares of the two gains sum to 1. Pan -1 gives left 1 and right 0;
  // pan 0 gives about 0.707 each.
  const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * 0.25f * PI;
  gl = std::cos(angle);
  gr = std::sin(angle);
}

size_t to_sample(double seconds) {
  return seconds <= 0 ? 0 : static_cast<size_t>(seconds * SAMPLE_RATE + 0.5);
}

// Adds a mono signal into the mix at `start`, panned, with an echo send.
void mix_in(Mix& mix, const std::vector<float>& voice, size_t start, float pan, float echo_send,
            float reverb_send) {
  float gl, gr;
  pan_gains(pan, gl, gr);
  // A voice is cut where the mix ends: with 1000 frames, a 300-sample voice starting at 900 adds
  // 100 samples.
  const size_t n = std::min(voice.size(), start < mix.frames() ? mix.frames() - start : 0);
  float* left = mix.left.data() + start;
  float* right = mix.right.data() + start;
  float* echo = mix.echo_bus.data() + start;
  float* reverb = mix.reverb_bus.data() + start;
  for (size_t i = 0; i < n; ++i) {
    const float v = voice[i];
    left[i] += v * gl;
    right[i] += v * gr;
    echo[i] += v * echo_send;
    reverb[i] += v * reverb_send;
  }
}

uint32_t seed_for(size_t start, uint32_t salt) {
  // The salt separates sounds that start on the same sample, which would otherwise share one noise
  // sequence.
  return static_cast<uint32_t>(start * 2654435761u) ^ (salt * 0x85EBCA6Bu);
}

}  // namespace

// The three other buffers take their size from left, which therefore has to be initialised first.
// Loops over frames() index all four and rely on the sizes being equal.
Mix::Mix(double seconds)
    : left(to_sample(seconds)),
      right(left.size()),
      echo_bus(left.size()),
      reverb_bus(left.size()) {}

float midi_to_hz(float midi) { return 440.0f * std::exp2((midi - 69.0f) / 12.0f); }

void add_note(Mix& mix, const Patch& p, double start_s, double length_s, float midi, float velocity,
              float cutoff_scale) {
  const size_t start = to_sample(start_s);
  const int off = static_cast<int>(to_sample(length_s));
  // Five release time constants bring the voice below -40 dB.
  const int total = off + static_cast<int>(5.0f * p.release * SR) + CONTROL_BLOCK;
  // The extra control block in total keeps the buffer non-empty even when length and release are
  // both zero.
  std::vector<float> voice(static_cast<size_t>(total));

  Noise noise(seed_for(start, static_cast<uint32_t>(midi * 8)));
  Envelope env(p, off);
  Svf filter;
  const float base_hz = midi_to_hz(midi);
  // Frequency ratio of the second oscillator: one octave plus 7 cents gives about 2.008.
  const float ratio2 = std::exp2(p.octave2 + p.detune_cents / 1200.0f);
  // The filter envelope is multiplied once per block, so its decay factor covers CONTROL_BLOCK
  // samples.
  const float filter_mul =
      std::exp(-static_cast<float>(CONTROL_BLOCK) / (std::max(p.filter_decay, 1e-3f) * SR));
  const int vibrato_start = static_cast<int>(p.vibrato_delay * SR);
  float phase1 = 0.0f, phase2 = 0.0f, filter_env = 1.0f;
  float dt1 = 0, dt2 = 0;
  const float amp = p.gain * velocity;

  for (int block = 0; block < total; block += CONTROL_BLOCK) {
    float hz = base_hz;
    if (p.vibrato_cents > 0 && block > vibrato_start) {
      const float t = static_cast<float>(block - vibrato_start) / SR;
      // Vibrato depth ramps up over the first half second after the delay, and the sine starts at
      // 0, so the pitch doesn't jump when it sets in.
      const float depth = std::min(1.0f, t * 2.0f) * p.vibrato_cents;
      hz *= std::exp2(depth * std::sin(2.0f * PI * p.vibrato_hz * t) / 1200.0f);
    }
    dt1 = hz / SR;
    dt2 = dt1 * ratio2;
    // Tuning has to come before the first run(), as the coefficients start at zero. The cutoff
    // opens filter_env_oct octaves up and sinks to its base: 500 Hz with 2 octaves starts at 2000
    // Hz and is at 1000 Hz when filter_env reaches 0.5.
    filter.tune(p.cutoff_hz * cutoff_scale * std::exp2(p.filter_env_oct * filter_env), p.resonance);
    filter_env *= filter_mul;

    const int end = std::min(total, block + CONTROL_BLOCK);
    for (int i = block; i < end; ++i) {
      float s = oscillator(p.wave, phase1, dt1, noise);
      if (p.mix2 > 0) s += p.mix2 * oscillator(p.wave2, phase2, dt2, noise);
      advance(phase1, dt1);
      advance(phase2, dt2);
      filter.run(s);
      // The envelope is applied after the filter, so the release also fades any ringing of the
      // filter.
      voice[static_cast<size_t>(i)] = filter.low * env.at(i) * amp;
    }
  }
  mix_in(mix, voice, start, p.pan, p.echo_send, p.reverb_send);
}

namespace {

// Each drum is a short formula over time t since the hit; `noise` and the
// filter carry state between samples.
struct DrumVoice {
  // Use one instance per hit and call one drum method per sample, in order. Phase is accumulated
  // rather than computed from t, so sweeping pitches stay continuous. The caller tunes the filter
  // first.
  Noise noise;
  Svf filter;
  float phase = 0;
  explicit DrumVoice(uint32_t seed) : noise(seed) {}

  float kick(float t) {
    // The pitch drops from 166 Hz towards 46 Hz and passes about 90 Hz after 30 ms.
    advance(phase, (46.0f + 120.0f * std::exp(-t / 0.03f)) / SR);
    const float body = std::sin(2.0f * PI * phase) * std::exp(-t / 0.3f);
    const float click = noise.next() * std::exp(-t / 0.0015f) * 0.4f;
    return std::tanh(1.8f * (body + click)) * 0.9f;
  }
  float snare(float t) {
    advance(phase, (180.0f + 40.0f * std::exp(-t / 0.01f)) / SR);
    filter.run(noise.next());
    return std::sin(2.0f * PI * phase) * std::exp(-t / 0.045f) * 0.55f +
           filter.high * std::exp(-t / 0.11f) * 0.7f;
  }
  float clap(float t) {
    filter.run(noise.next());
    // The envelope restarts every 9.5 ms, at 0, 9.5, 19 and 28.5 ms, giving a burst each time;
    // from 30 ms a single longer tail takes over at full level.
    const float env =
        t < 0.03f ? std::exp(-std::fmod(t, 0.0095f) / 0.003f) : std::exp(-(t - 0.03f) / 0.11f);
    return filter.band * env * 1.6f;
  }
  float hat(float t, float tau) {
    filter.run(noise.next());
    return filter.high * std::exp(-t / tau) * 0.5f;
  }
  float tom(float t) {
    advance(phase, (105.0f + 80.0f * std::exp(-t / 0.08f)) / SR);
    return std::sin(2.0f * PI * phase) * std::exp(-t / 0.22f) * 0.8f;
  }
  float rim(float t) {
    advance(phase, 1650.0f / SR);
    filter.run(noise.next());
    return (std::sin(2.0f * PI * phase) * 0.6f + filter.band) * std::exp(-t / 0.012f);
  }
  float crash(float t) {
    filter.run(noise.next());
    return (filter.high * 0.8f + filter.band * 0.3f) * std::exp(-t / 0.9f) * 0.45f;
  }
  float zap(float t) {
    advance(phase, (90.0f + 2400.0f * std::exp(-t / 0.025f)) / SR);
    return (phase < 0.5f ? 0.5f : -0.5f) * std::exp(-t / 0.09f);
  }
};

struct DrumShape {
  float seconds;
  float cutoff_hz, resonance;  // of the noise filter
  float gain;
};

// KICK, TOM and ZAP never run the filter, so their cutoff and resonance have no effect. The buffer
// gets no fade at its end, so a longer decay in DrumVoice needs more seconds here.
DrumShape shape_of(Drum drum) {
  switch (drum) {
    case Drum::KICK:
      return {0.9f, 1000, 0, 1.0f};
    case Drum::SNARE:
      return {0.5f, 1500, 0.1f, 0.8f};
    case Drum::CLAP:
      return {0.5f, 1200, 0.5f, 0.7f};
    case Drum::HAT_CLOSED:
      return {0.15f, 7500, 0.2f, 0.45f};
    case Drum::HAT_OPEN:
      return {0.8f, 7000, 0.2f, 0.4f};
    case Drum::TOM:
      return {0.8f, 1000, 0, 0.8f};
    case Drum::RIM:
      return {0.1f, 2500, 0.6f, 0.6f};
    case Drum::CRASH:
      return {3.5f, 5000, 0.3f, 0.6f};
    case Drum::ZAP:
      return {0.4f, 1000, 0, 0.35f};
  }
  return {0.1f, 1000, 0, 0};
}

}  // namespace

std::vector<float> drum_sound(Drum drum, uint32_t seed) {
  const DrumShape shape = shape_of(drum);
  std::vector<float> voice(to_sample(shape.seconds));
  DrumVoice v(seed);
  v.filter.tune(shape.cutoff_hz, shape.resonance);
  for (size_t i = 0; i < voice.size(); ++i) {
    const float t = static_cast<float>(i) / SR;
    float s = 0;
    // A new drum needs a case both here and in shape_of; without one here, s stays 0 and the sound
    // is silent.
    switch (drum) {
      case Drum::KICK:
        s = v.kick(t);
        break;
      case Drum::SNARE:
        s = v.snare(t);
        break;
      case Drum::CLAP:
        s = v.clap(t);
        break;
      case Drum::HAT_CLOSED:
        s = v.hat(t, 0.022f);
        break;
      case Drum::HAT_OPEN:
        s = v.hat(t, 0.17f);
        break;
      case Drum::TOM:
        s = v.tom(t);
        break;
      case Drum::RIM:
        s = v.rim(t);
        break;
      case Drum::CRASH:
        s = v.crash(t);
        break;
      case Drum::ZAP:
        s = v.zap(t);
        break;
    }
    voice[i] = s * shape.gain;
  }
  return voice;
}

void add_drum(Mix& mix, Drum drum, double start_s, float velocity, float pan, float send) {
  const size_t start = to_sample(start_s);
  // Adding 1 keeps the salt nonzero for an enumerator of 0. The single send value feeds both echo
  // and reverb.
  std::vector<float> voice = drum_sound(drum, seed_for(start, static_cast<uint32_t>(drum) + 1));
  for (float& s : voice) s *= velocity;
  mix_in(mix, voice, start, pan, send, send);
}

// With left_s = 0.3 and right_s = 0.2, a click is heard left at 0.3 s, right at 0.5 s and left
// again at 0.8 s. Repeats die away while feedback stays below 1.
void apply_echo(Mix& mix, const EchoSettings& echo) {
  // Ping-pong: the input enters the left line, each line feeds the other.
  std::vector<float> line_l(std::max<size_t>(1, to_sample(echo.left_s)));
  std::vector<float> line_r(std::max<size_t>(1, to_sample(echo.right_s)));
  size_t pos_l = 0, pos_r = 0;
  float damp_l = 0, damp_r = 0;
  for (size_t i = 0; i < mix.frames(); ++i) {
    // Each cell is read before it is overwritten, so the delay equals the line length. Only the
    // signal fed back is low-passed, which makes each further repeat duller; damping 0 leaves it
    // unchanged.
    const float out_l = line_l[pos_l], out_r = line_r[pos_r];
    damp_l += (out_l - damp_l) * (1.0f - echo.damping);
    damp_r += (out_r - damp_r) * (1.0f - echo.damping);
    line_l[pos_l] = mix.echo_bus[i] + damp_r * echo.feedback;
    line_r[pos_r] = damp_l * echo.feedback;
    if (++pos_l == line_l.size()) pos_l = 0;
    if (++pos_r == line_r.size()) pos_r = 0;
    mix.left[i] += out_l;
    mix.right[i] += out_r;
    // Echoes also reach the reverb, so repeats sit in the same room.
    mix.reverb_bus[i] += (out_l + out_r) * 0.15f;
    mix.echo_bus[i] = 0;
  }
}

namespace {

// Freeverb's tunings (in samples at 44.1 kHz), four combs and two
// all-passes per side; the right side is spread by a few samples.
constexpr int COMB_LENGTHS[4] = {1116, 1188, 1277, 1356};
constexpr int ALLPASS_LENGTHS[2] = {556, 441};
constexpr int STEREO_SPREAD = 23;

// The combs run in parallel and are summed, then the sum passes through the all-passes in series.
struct ReverbSide {
  std::vector<float> combs[4], allpasses[2];
  size_t comb_pos[4] = {}, allpass_pos[2] = {};
  float comb_damp[4] = {};
  explicit ReverbSide(int spread) {
    for (int c = 0; c < 4; ++c) combs[c].assign(static_cast<size_t>(COMB_LENGTHS[c] + spread), 0);
    for (int a = 0; a < 2; ++a)
      allpasses[a].assign(static_cast<size_t>(ALLPASS_LENGTHS[a] + spread), 0);
  }
  float run(float in, float feedback, float damping) {
    float out = 0;
    for (int c = 0; c < 4; ++c) {
      float& cell = combs[c][comb_pos[c]];
      const float y = cell;
      comb_damp[c] = y * (1.0f - damping) + comb_damp[c] * damping;
      cell = in + comb_damp[c] * feedback;
      out += y;
      if (++comb_pos[c] == combs[c].size()) comb_pos[c] = 0;
    }
    for (int a = 0; a < 2; ++a) {
      float& cell = allpasses[a][allpass_pos[a]];
      const float b = cell;
      // The cell has to be stored before out is replaced, because it needs the stage's input.
      cell = out + b * 0.5f;
      out = b - out;
      if (++allpass_pos[a] == allpasses[a].size()) allpass_pos[a] = 0;
    }
    return out;
  }
};

}  // namespace

void apply_reverb(Mix& mix, const ReverbSettings& reverb) {
  ReverbSide left(0), right(STEREO_SPREAD);
  // Size 0 gives 0.7, 0.5 gives 0.84 and 1 gives 0.98. A size above about 1.07 would push the
  // feedback past 1, and the combs would grow instead of decaying.
  const float feedback = 0.7f + 0.28f * reverb.size;
  const float gain = 0.12f * reverb.wet;
  for (size_t i = 0; i < mix.frames(); ++i) {
    const float in = mix.reverb_bus[i];
    mix.left[i] += left.run(in, feedback, reverb.damping) * gain;
    mix.right[i] += right.run(in, feedback, reverb.damping) * gain;
    mix.reverb_bus[i] = 0;
  }
}

// Points must be sorted by time, since next only moves forward. The first gain holds before the
// first point and the last one after the final point; an empty list leaves the mix unchanged.
void apply_gain_curve(Mix& mix, const std::vector<std::pair<double, float>>& points) {
  if (points.empty()) return;
  size_t next = 0;
  for (size_t i = 0; i < mix.frames(); ++i) {
    const double t = static_cast<double>(i) / SAMPLE_RATE;
    while (next < points.size() && points[next].first <= t) ++next;
    float g;
    if (next == 0) {
      g = points.front().second;
    } else if (next == points.size()) {
      g = points.back().second;
    } else {
      const auto& a = points[next - 1];
      const auto& b = points[next];
      // Here a.first <= t < b.first, so the divisor is never zero. Points (1, 0) and (3, 1) give
      // 0.5 at t = 2, and two points at the same time make a step to the later one.
      const double f = (t - a.first) / (b.first - a.first);
      g = static_cast<float>(a.second + (b.second - a.second) * f);
    }
    mix.left[i] *= g;
    mix.right[i] *= g;
  }
}

std::vector<float> master(const Mix& mix, float peak) {
  // The tiny floor avoids a division by zero on a silent mix.
  float loudest = 1e-9f;
  for (size_t i = 0; i < mix.frames(); ++i)
    loudest = std::max({loudest, std::fabs(mix.left[i]), std::fabs(mix.right[i])});
  const float scale = peak / loudest;
  // Linear up to the knee, then a tanh curve that never passes the ceiling.
  constexpr float KNEE = 0.6f, CEILING = 0.9f;
  auto shape = [](float x) {
    const float a = std::fabs(x);
    if (a <= KNEE) return x;
    // The curve leaves the knee with slope 1, so there is no corner. A sample scaled to 1.0 comes
    // out at about 0.861; with peak at or below 0.6 nothing is bent.
    const float y = KNEE + (CEILING - KNEE) * std::tanh((a - KNEE) / (CEILING - KNEE));
    return x < 0 ? -y : y;
  };
  std::vector<float> out(mix.frames() * 2);
  for (size_t i = 0; i < mix.frames(); ++i) {
    out[2 * i] = shape(mix.left[i] * scale);
    out[2 * i + 1] = shape(mix.right[i] * scale);
  }
  return out;
}

}  // namespace synth
