// Instrument synthesis. Tonal instruments are built as exact periodic loops:
// every partial has a whole number of cycles in the loop, so the loop point
// is seamless and detuned voices beat slowly without a click. Drums are one
// shots that decay to silence.
#include "tools/compose_synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;
// LN2 lets compose_exp split its argument into whole powers of two and gives compose_log2 the
// derivative of 2^y.
constexpr double LN2 = 0.69314718055994530942;

// Deterministic pseudo-random numbers (xorshift64*).
struct Noise {
  // The generator state: if it ever reached zero, every shift-and-xor step would leave it zero.
  uint64_t state;
  // Seed 0 gives a state of 1.
  explicit Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double next() {  // uniform in [-1, 1)
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t v = state * 0x2545F4914F6CDD1Dull;
    // Keeps the top 53 bits of v and scales them by 2/2^53, giving [0, 2) before subtracting one.
    return static_cast<double>(v >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

// One-pole and state-variable filters over a float buffer.
struct OnePole {
  // a is the smoothing coefficient and z the only memory; low and high both advance z, so each
  // instance serves as either a low-pass or a high-pass, called once per sample.
  double a = 0, z = 0;
  // a = 1 - e^(-2π·cutoff/rate); for example, 900 Hz at 22050 gives 1 - e^-0.2565 ≈ 0.226.
  void set(double cutoff, double rate) { a = 1.0 - compose_exp(-TWO_PI * cutoff / rate); }
  double low(double x) { return z += a * (x - z); }
  // The input minus its low-passed part, so the two outputs sum back to the input.
  double high(double x) { return x - low(x); }
};

struct Svf {  // Chamberlin state-variable filter
  // low and band are the two integrator states kept between samples; callers read them after each
  // run.
  double f = 0, q = 1, low = 0, band = 0;
  void set(double cutoff, double resonance, double rate) {
    // The cutoff is capped at a fifth of the rate; for example, 1200 Hz at 22050 gives f =
    // 2·sin(0.171) ≈ 0.340.
    f = 2.0 * compose_sin(PI * std::min(cutoff, rate * 0.2) / rate);
    // Damping is the inverse of resonance: resonance 4 gives q 0.25 and a narrower band.
    q = 1.0 / resonance;
  }
  void run(double x) {
    // low updates first from the previous band, then high uses the new low, and band updates from
    // that high.
    low += f * band;
    const double high = x - low - q * band;
    band += f * high;
  }
};

// Rises from 0 to 1 over `seconds`: a one-shot then starts without a step.
double attack(double t, double seconds) { return t < seconds ? t / seconds : 1.0; }

double soft_clip(double x) {  // tanh
  // tanh(x) = (e^(2x) - 1)/(e^(2x) + 1) leaves small values almost unchanged and bends large ones
  // toward ±1.
  const double e = compose_exp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

// Scales to a peak of `peak` and converts to 8- or 16-bit values.
std::vector<int16_t> quantise(const std::vector<double>& wave, int bits, double peak = 0.97) {
  // Starting above zero means a silent or empty wave divides by a tiny number rather than zero,
  // and comes out as zeros.
  double max = 1e-12;
  for (double v : wave) max = std::max(max, std::fabs(v));
  // 8-bit data is still held in int16_t but stays within ±127; with a peak of 0.97 the loudest
  // sample becomes ±123, or ±31784 at 16 bits.
  const double full = bits == 16 ? 32767.0 : 127.0;
  std::vector<int16_t> out(wave.size());
  for (size_t i = 0; i < wave.size(); ++i)
    out[i] = static_cast<int16_t>(std::lrint(wave[i] / max * peak * full));
  return out;
}

// Relative note and finetune that make key C-4 sound `c4_hz` when the sample
// plays a tone of `tone_hz` at `rate` samples a second.
void tune(XmSample& s, double rate, double tone_hz, double c4_hz = 261.6255653) {
  // XM plays C-4 with no relative note at 8363 samples a second, so this ratio measures the
  // distance from that in semitones. For a drum at 22050 Hz, where the tone equals C-4, it is
  // 12·log2(22050/8363) ≈ 16.78, which is 2148 in 128ths.
  const double semis = 12.0 * compose_log2(c4_hz * rate / (8363.0 * tone_hz));
  const long total = std::lrint(semis * 128.0);
  const long note = (total + 64) >> 7;  // arithmetic: nearest semitone, finetune -64..63
  s.relative_note = static_cast<int8_t>(note);
  // The finetune is what the rounded note leaves over: (2148 + 64) >> 7 = 17, and 2148 - 17·128 =
  // -28.
  s.finetune = static_cast<int8_t>(total - note * 128);
}

// Drums: C-4 plays the sample at its own rate.
void tune_drum(XmSample& s, double rate) { tune(s, rate, 261.6255653); }

// Wraps one sample as an instrument; all other instrument fields are left as constructed.
XmInstrument single(const char* name, XmSample sample) {
  XmInstrument ins;
  ins.name = name;
  ins.samples.push_back(std::move(sample));
  return ins;
}

// A periodic loop of `length` frames: each voice reads a band-limited single
// cycle table at a whole number of cycles per loop.
struct LoopVoice {
  // The number of cycles this voice completes in the loop; harmonic h of the table then runs
  // h·cycles times per loop.
  int cycles;
  double gain;
  // Converted to a whole-frame offset into the table; for example, 0.31 over 16384 frames gives
  // 5079.
  double phase;  // 0-1 of the cycle
};
// The table is built once and shared by every voice, so voices differ only in speed, gain and
// starting point. Harmonic h of a voice makes h·cycles cycles per loop and must stay below
// length/2, so callers size harmonic_gain for their fastest voice.
std::vector<double> periodic_loop(int length, const std::vector<LoopVoice>& voices,
                                  const std::vector<double>& harmonic_gain,
                                  const std::vector<double>& harmonic_phase) {
  // One cycle of the summed harmonics; harmonic_phase needs at least as many entries as
  // harmonic_gain.
  std::vector<double> table(static_cast<size_t>(length), 0.0);
  // Starting at 1 leaves out a DC term, so harmonic_gain[0] is ignored.
  for (size_t h = 1; h < harmonic_gain.size(); ++h) {
    if (harmonic_gain[h] == 0.0) continue;
    for (int j = 0; j < length; ++j) {
      // h·j modulo length gives the same sine with a small argument; for example, h = 3, j = 6000
      // and length 8192 give 1616.
      const long idx = (static_cast<long>(h) * j) % length;
      table[static_cast<size_t>(j)] += harmonic_gain[h] *
          compose_sin(TWO_PI * (static_cast<double>(idx) / length + harmonic_phase[h]));
    }
  }
  std::vector<double> out(static_cast<size_t>(length), 0.0);
  for (const LoopVoice& v : voices) {
    const long offset = std::lrint(v.phase * length);
    for (int n = 0; n < length; ++n) {
      // Each output frame steps `cycles` whole entries through the table, so no interpolation is
      // needed, and after `length` frames the voice is back at its start, which makes the loop
      // seamless.
      const long idx = (static_cast<long>(n) * v.cycles + offset) % length;
      out[static_cast<size_t>(n)] += v.gain * table[static_cast<size_t>(idx)];
    }
  }
  return out;
}

// Rotates a periodic loop so that it starts at a rising zero crossing: a
// note then starts without a step.
void start_at_zero(std::vector<double>& w) {
  // If no rising crossing exists, best stays 0 and the wave is not rotated.
  size_t best = 0;
  double best_value = 1e30;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    // Keeps the crossing whose last non-positive sample is nearest zero; the wave then starts on
    // the first positive sample after it.
    if (w[i] <= 0.0 && w[i + 1] > 0.0 && -w[i] < best_value) {
      best_value = -w[i];
      best = i + 1;
    }
  }
  // Because the loop is periodic, rotating it keeps the end-to-start join as smooth as before.
  std::rotate(w.begin(), w.begin() + static_cast<long>(best), w.end());
}

// Harmonic gains for `count` harmonics of a tone at `f0`, shaped by `shape`.
template <typename Shape>
std::vector<double> harmonics(int count, double f0, Shape shape) {
  // count + 1 entries, so that index h holds harmonic h and entry 0 stays 0.
  std::vector<double> g(static_cast<size_t>(count + 1), 0.0);
  for (int h = 1; h <= count; ++h) g[static_cast<size_t>(h)] = shape(h, h * f0);
  return g;
}

double lowpass_gain(double f, double cutoff, int order) {
  // Magnitude 1/√(1 + (f/cutoff)^(2·order)); for order 2 at twice the cutoff this is 1/√17 ≈ 0.24,
  // and at the cutoff 0.71.
  double r = f / cutoff, p = 1.0;
  for (int i = 0; i < order; ++i) p *= r;
  return 1.0 / std::sqrt(1.0 + p * p);
}

// Resonant peak of width `width` Hz at `centre`.
double peak_gain(double f, double centre, double width) {
  // The gain is 1 at the centre and 0.5 at centre ± width; for example, 510 Hz against a 420 Hz
  // centre of width 90 gives d = 1 and 0.5.
  const double d = (f - centre) / width;
  return 1.0 / (1.0 + d * d);
}

std::vector<double> random_phases(int count, uint64_t seed) {
  Noise n(seed);
  std::vector<double> p(static_cast<size_t>(count + 1));
  // Maps [-1, 1) onto [0, 1), a fraction of a cycle per harmonic; a fixed seed gives the same
  // phases on every run.
  for (double& v : p) v = 0.5 * (n.next() + 1.0);
  return p;
}

// ---- drums -----------------------------------------------------------------

XmInstrument make_kick() {
  const double rate = 22050;
  // 0.42 s at 22050 Hz is 9261 frames.
  const int n = static_cast<int>(rate * 0.42);
  std::vector<double> w(static_cast<size_t>(n));
  double phase = 0;
  Noise noise(1);
  OnePole click;
  click.set(3000, rate);
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // The pitch starts at 196 Hz and falls toward 46 Hz, the fast term within about 30 ms and the
    // slow one over about 120 ms.
    const double freq = 46.0 + 120.0 * compose_exp(-t / 0.030) + 30.0 * compose_exp(-t / 0.12);
    // Accumulating phase rather than using freq·t keeps the sweeping sine continuous.
    phase += freq / rate;
    const double body = compose_sin(TWO_PI * phase) * compose_exp(-t / 0.22);
    // Noise low-passed at 3 kHz that is gone within a few milliseconds.
    const double tick = click.low(noise.next()) * compose_exp(-t / 0.004) * 1.5;
    double v = soft_clip(1.8 * (body + tick));
    const double tail = t > 0.36 ? (0.42 - t) / 0.06 : 1.0;  // reach silence at the end
    w[static_cast<size_t>(i)] = v * tail * attack(t, 0.0008);
  }
  XmSample s;
  s.name = "kick";
  s.data = quantise(w, 8);
  s.bits = 8;
  tune_drum(s, rate);
  return single("kick", std::move(s));
}

XmInstrument make_snare() {
  const double rate = 22050;
  const int n = static_cast<int>(rate * 0.36);
  std::vector<double> w(static_cast<size_t>(n));
  Noise noise(2);
  OnePole hp, lp;
  // The hiss is noise high-passed at 900 Hz and then low-passed at 7 kHz, with separate instances
  // because each OnePole holds one state.
  hp.set(900, rate);
  lp.set(7000, rate);
  double phase1 = 0, phase2 = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // The two tones fall from 240 to 180 Hz and from 410 to 330 Hz within the first few tens of
    // milliseconds.
    phase1 += (180.0 + 60.0 * compose_exp(-t / 0.01)) / rate;
    phase2 += (330.0 + 80.0 * compose_exp(-t / 0.01)) / rate;
    const double tone = (compose_sin(TWO_PI * phase1) + 0.5 * compose_sin(TWO_PI * phase2)) *
                        compose_exp(-t / 0.05);
    // a clap-like double hit on the noise layer
    const double env = compose_exp(-t / 0.11) + 0.6 * (t < 0.012 ? compose_exp(-t / 0.003) : 0.0);
    const double hiss = lp.low(hp.high(noise.next())) * env * 1.4;
    const double tail = t > 0.30 ? (0.36 - t) / 0.06 : 1.0;
    w[static_cast<size_t>(i)] = soft_clip(1.2 * (0.8 * tone + hiss)) * tail * attack(t, 0.0008);
  }
  XmSample s;
  s.name = "snare";
  s.data = quantise(w, 8);
  s.bits = 8;
  tune_drum(s, rate);
  return single("snare", std::move(s));
}

std::vector<double> metal(double rate, double seconds, double decay, uint64_t seed) {
  // Six square oscillators at these frequencies, each scaled by 1.62, give the inharmonic metallic
  // part.
  static const double FREQS[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  const int n = static_cast<int>(rate * seconds);
  std::vector<double> w(static_cast<size_t>(n));
  Noise noise(seed);
  OnePole hp1, hp2, lp1, lp2;
  hp1.set(6500, rate);
  hp2.set(6500, rate);
  // two poles at 14 kHz: -3 dB near 11 kHz, so the top octave stays below 8 kHz's level
  lp1.set(14000, rate);
  lp2.set(14000, rate);
  double phase[6] = {};
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    double sq = 0;
    for (int k = 0; k < 6; ++k) {
      phase[k] += FREQS[k] * 1.62 / rate;
      // Wrapping keeps phase in [0, 1); the square is +1 in the first half of each cycle.
      phase[k] -= std::floor(phase[k]);
      sq += phase[k] < 0.5 ? 1.0 : -1.0;
    }
    // The squares averaged over six give ±1 at most, mixed at 0.35 under noise at 0.8.
    const double x = 0.35 * sq / 6.0 + 0.8 * noise.next();
    const double env = compose_exp(-t / decay);
    const double tail = t > seconds - 0.02 ? (seconds - t) / 0.02 : 1.0;
    // Two high-passes and then two low-passes in cascade, each instance used once per sample.
    w[static_cast<size_t>(i)] = lp2.low(lp1.low(hp2.high(hp1.high(x)))) * env * tail * attack(t, 0.0003);
  }
  return w;
}

XmInstrument make_hats() {
  const double rate = 44100;
  XmSample closed;
  closed.name = "closed hat";
  closed.data = quantise(metal(rate, 0.09, 0.022, 3), 8);
  closed.bits = 8;
  closed.panning = 150;
  tune_drum(closed, rate);
  XmSample open;
  open.name = "open hat";
  open.data = quantise(metal(rate, 0.40, 0.13, 4), 8);
  open.bits = 8;
  open.panning = 150;
  tune_drum(open, rate);
  open.relative_note = static_cast<int8_t>(open.relative_note - 2);  // D-4 plays it at its rate
  XmInstrument ins;
  ins.name = "hats";
  ins.samples.push_back(std::move(closed));
  ins.samples.push_back(std::move(open));
  for (int k = 49; k < 96; ++k) ins.keymap[k] = 1;  // C#-4 and up: open
  return ins;
}

XmInstrument make_crash() {
  const double rate = 22050;
  const double seconds = 1.6;
  const int n = static_cast<int>(rate * seconds);
  // metal returns rate·seconds frames, the same n as here, so the loop below covers w exactly.
  std::vector<double> w = metal(rate, seconds, 0.55, 5);
  Noise noise(6);
  OnePole hp;
  hp.set(2500, rate);
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // Noise high-passed at 2.5 kHz decays over about 0.45 s on top of the metal layer; only this
    // wash gets the 0.2 s tail, since metal already ends in its own 20 ms ramp.
    const double wash = hp.high(noise.next()) * compose_exp(-t / 0.45) * 0.5;
    const double tail = t > seconds - 0.2 ? (seconds - t) / 0.2 : 1.0;
    w[static_cast<size_t>(i)] = (w[static_cast<size_t>(i)] + wash * tail) * attack(t, 0.0008);
  }
  XmSample s;
  s.name = "crash";
  s.data = quantise(w, 8);
  s.bits = 8;
  s.panning = 112;
  tune_drum(s, rate);
  return single("crash", std::move(s));
}

XmInstrument make_impact() {
  const double rate = 11025;
  const double seconds = 1.5;
  const int n = static_cast<int>(rate * seconds);
  std::vector<double> w(static_cast<size_t>(n));
  Noise noise(7);
  OnePole lp;
  lp.set(900, rate);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // The pitch falls from 114 Hz toward 44 Hz over about 80 ms; the rumble under it is noise
    // low-passed at 900 Hz.
    phase += (44.0 + 70.0 * compose_exp(-t / 0.08)) / rate;
    const double boom = compose_sin(TWO_PI * phase) * compose_exp(-t / 0.5);
    const double rumble = lp.low(noise.next()) * compose_exp(-t / 0.25) * 1.2;
    const double tail = t > seconds - 0.3 ? (seconds - t) / 0.3 : 1.0;
    w[static_cast<size_t>(i)] = soft_clip(1.5 * (boom + rumble)) * tail * attack(t, 0.002);
  }
  XmSample s;
  s.name = "impact";
  s.data = quantise(w, 8);
  s.bits = 8;
  tune_drum(s, rate);
  return single("impact", std::move(s));
}

XmInstrument make_riser() {
  // A band of noise around a soft saw; looped with a crossfade so the sweep
  // (portamento up) can run for as long as the pattern wants.
  const double rate = 22050;
  // 11025 frames, half a second at 22050 Hz; raw holds `fade` extra frames so the loop body can
  // read fade frames ahead.
  const int loop = 11025;
  const int fade = 2048;
  const int n = loop + fade;
  std::vector<double> raw(static_cast<size_t>(n));
  Noise noise(8);
  Svf band;
  band.set(1200, 4.0, rate);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    band.run(noise.next());
    // A saw at the same frequency that tune receives below, so C-4 plays the sample at its own
    // rate.
    phase += 261.6255653 / rate;
    phase -= std::floor(phase);
    raw[static_cast<size_t>(i)] = band.band * 0.9 + 0.25 * (2.0 * phase - 1.0);
  }
  std::vector<double> w(static_cast<size_t>(loop));
  for (int i = 0; i < loop; ++i) {
    // w[i] takes raw[i + fade]; the first fade frames blend linearly from raw[i] at i = 0 to raw[i
    // + fade] at i = fade.
    double v = raw[static_cast<size_t>(i + fade)];
    if (i < fade) {  // the loop's start fades in from its own tail
      const double a = static_cast<double>(i) / fade;
      v = v * a + raw[static_cast<size_t>(i)] * (1.0 - a);
    }
    w[static_cast<size_t>(i)] = v;
  }
  XmSample s;
  s.name = "riser";
  s.data = quantise(w, 8);
  s.bits = 8;
  s.loop_type = 1;
  s.loop_start = 0;
  s.loop_length = static_cast<uint32_t>(loop);
  tune(s, rate, 261.6255653);
  XmInstrument ins = single("riser", std::move(s));
  // A flat envelope sustained on point 1 holds full volume until key off, and fadeout 800 then
  // takes it down.
  ins.volume_env = {{0, 64}, {10, 64}};
  ins.volume_sustain = 1;
  ins.fadeout = 800;
  return ins;
}

// ---- tonal -------------------------------------------------------------------

XmInstrument make_bass() {
  const double rate = 11025;
  const int length = 8192;
  const int cycles = 48;  // 64.6 Hz, near C-2
  // f0 = 48·11025/8192 ≈ 64.6 Hz.
  const double f0 = cycles * rate / length;
  // (4096 - 1)/48 = 85 harmonics, and 85·48 = 4080 < 4096, so the top one stays below half the
  // loop.
  const int count = (length / 2 - 1) / cycles;
  std::vector<double> g = harmonics(count, f0, [](int h, double f) {
    const double saw = 1.0 / h;
    // A 1/h saw rolled off above 520 Hz and lifted up to 2.6 times near 420 Hz.
    return saw * lowpass_gain(f, 520, 2) * (1.0 + 1.6 * peak_gain(f, 420, 90));
  });
  std::vector<double> phase(g.size(), 0.0);
  std::vector<double> w = periodic_loop(length, {{cycles, 1.0, 0.0}}, g, phase);
  // a sine on the fundamental gives the weight (an octave below would reach
  // under 30 Hz on the lowest notes, where speakers play nothing)
  for (int n = 0; n < length; ++n)
    w[static_cast<size_t>(n)] += 0.45 * compose_sin(TWO_PI * cycles * n / length);
  // The added sine also makes 48 cycles per loop, so the loop stays seamless; tanh then rounds the
  // summed peaks.
  for (double& v : w) v = soft_clip(1.3 * v);
  XmSample s;
  s.name = "bass";
  s.data = quantise(w, 16);
  s.loop_type = 1;
  s.loop_length = static_cast<uint32_t>(length);
  tune(s, rate, f0);
  XmInstrument ins = single("bass", std::move(s));
  // Decays from 64 to 40 and holds at point 3 until key off.
  ins.volume_env = {{0, 64}, {4, 56}, {24, 44}, {60, 40}};
  ins.volume_sustain = 3;
  ins.fadeout = 2400;
  return ins;
}

XmInstrument make_pad() {
  const double rate = 22050;
  const int length = 16384;
  const int cycles = 194;  // about 261 Hz
  // f0 = 194·22050/16384 ≈ 261.1 Hz; a difference of one cycle per loop is about 1.35 Hz.
  const double f0 = cycles * rate / length;
  // Sized for the fastest voice at 196 cycles: 8191/196 = 41 harmonics, and 41·196 = 8036 < 8192.
  const int count = (length / 2 - 1) / (cycles + 2);
  std::vector<double> g = harmonics(count, f0, [](int h, double f) {
    return (1.0 / h) * lowpass_gain(f, 1500, 2) * (1.0 + 0.8 * peak_gain(f, 900, 300));
  });
  // Voices one and two cycles apart beat slowly, and since each keeps a whole number of cycles the
  // beating repeats exactly at the loop point.
  std::vector<double> w = periodic_loop(
      length,
      {{cycles, 1.0, 0.0}, {cycles - 1, 0.8, 0.31}, {cycles + 1, 0.8, 0.67},
       {cycles - 2, 0.45, 0.12}, {cycles + 2, 0.45, 0.83}},
      g, random_phases(count, 11));
  start_at_zero(w);
  XmSample s;
  s.name = "pad";
  s.data = quantise(w, 16);
  s.loop_type = 1;
  s.loop_length = static_cast<uint32_t>(length);
  tune(s, rate, f0);
  XmInstrument ins = single("dark pad", std::move(s));
  // Swells from silence over 30 envelope ticks, peaks at tick 70 and holds 52 from point 3.
  ins.volume_env = {{0, 0}, {30, 56}, {70, 64}, {200, 52}};
  ins.volume_sustain = 3;
  ins.fadeout = 320;
  return ins;
}

XmInstrument make_glass() {
  const double rate = 22050;
  const int length = 16384;
  const int cycles = 194;
  const double f0 = cycles * rate / length;
  // The fastest voice has 195 cycles: 8191/195 = 42 harmonics.
  const int count = (length / 2 - 1) / (cycles + 1);
  std::vector<double> g = harmonics(count, f0, [](int h, double f) {
    // an "ah" vowel: formants near 750, 1150 and 2700 Hz over a soft slope
    const double slope = 1.0 / (1.0 + 0.25 * h);
    // The 0.25 floor keeps the harmonics between formants audible.
    return slope * (0.25 + peak_gain(f, 750, 160) + 0.7 * peak_gain(f, 1150, 180) +
                    0.6 * peak_gain(f, 2700, 400));
  });
  std::vector<double> w = periodic_loop(
      length, {{cycles, 1.0, 0.0}, {cycles - 1, 0.7, 0.4}, {cycles + 1, 0.7, 0.7}}, g,
      random_phases(count, 12));
  start_at_zero(w);
  XmSample s;
  s.name = "glass";
  s.data = quantise(w, 16);
  s.loop_type = 1;
  s.loop_length = static_cast<uint32_t>(length);
  s.panning = 128;
  tune(s, rate, f0);
  XmInstrument ins = single("glass pad", std::move(s));
  ins.volume_env = {{0, 0}, {50, 60}, {100, 64}, {250, 54}};
  ins.volume_sustain = 3;
  ins.fadeout = 260;
  return ins;
}

XmInstrument make_lead() {
  const double rate = 22050;
  const int length = 8192;
  const int cycles = 194;  // about 522 Hz
  // The same 194 cycles over half the length give about 522.2 Hz, an octave above the pads.
  const double f0 = cycles * rate / length;
  // 4095/195 = 21 harmonics, the top one at 4095 cycles, just under 4096.
  const int count = (length / 2 - 1) / (cycles + 1);
  std::vector<double> g = harmonics(count, f0, [](int h, double f) {
    const double saw = 1.0 / h;
    // Only odd harmonics carry the square part.
    const double square = (h % 2) ? 1.0 / h : 0.0;
    return (0.55 * saw + 0.6 * square) * lowpass_gain(f, 4200, 2) * (1.0 + 0.8 * peak_gain(f, 2800, 700));
  });
  std::vector<double> phase(g.size(), 0.0);
  std::vector<double> w =
      periodic_loop(length, {{cycles, 1.0, 0.0}, {cycles + 1, 0.6, 0.0}}, g, phase);
  XmSample s;
  s.name = "lead";
  s.data = quantise(w, 16);
  s.loop_type = 1;
  s.loop_length = static_cast<uint32_t>(length);
  s.panning = 140;
  tune(s, rate, f0);
  XmInstrument ins = single("lead", std::move(s));
  ins.volume_env = {{0, 0}, {2, 64}, {16, 54}, {80, 48}};
  ins.volume_sustain = 3;
  ins.fadeout = 1400;
  return ins;
}

XmInstrument make_pluck() {
  const double rate = 22050;
  const double seconds = 0.55;
  const int n = static_cast<int>(rate * seconds);
  const double f0 = 440.0;
  std::vector<double> w(static_cast<size_t>(n), 0.0);
  // int(25.06) - 1 = 24 harmonics, so the top one is 24·440 = 10560 Hz, under 11025.
  const int count = static_cast<int>(rate / 2 / f0) - 1;
  std::vector<double> ph = random_phases(count, 13);
  for (int h = 1; h <= count; ++h) {
    const double amp = (h % 2 ? 1.0 : 0.6) / h;
    // Higher harmonics die faster: harmonic 1 decays with 0.30 s, harmonic 11 with 0.30/4 = 0.075
    // s.
    const double decay = 0.30 / (1.0 + 0.30 * (h - 1));
    for (int i = 0; i < n; ++i) {
      const double t = i / rate;
      w[static_cast<size_t>(i)] +=
          amp * compose_exp(-t / decay) * compose_sin(TWO_PI * (h * f0 * t + ph[static_cast<size_t>(h)]));
    }
  }
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // A 2 ms fade-in and a 50 ms fade-out make the one-shot start and end at zero.
    const double attack = std::min(1.0, t / 0.002);
    const double tail = t > seconds - 0.05 ? (seconds - t) / 0.05 : 1.0;
    w[static_cast<size_t>(i)] *= attack * tail;
  }
  XmSample s;
  s.name = "pluck";
  s.data = quantise(w, 16);
  tune(s, rate, f0);
  return single("pluck", std::move(s));
}

XmInstrument make_bell() {
  const double rate = 22050;
  const double seconds = 1.0;
  const int n = static_cast<int>(rate * seconds);
  const double f0 = 523.2511306;  // C-5
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    // The FM index falls from 3.0 at the strike to 0.6, so the bright attack settles toward a
    // purer tone.
    const double index = 0.6 + 2.4 * compose_exp(-t / 0.12);
    // A modulator at 3.5 times the carrier, a non-integer ratio, gives inharmonic sidebands.
    const double mod = compose_sin(TWO_PI * 3.5 * f0 * t) * index;
    const double tone = compose_sin(TWO_PI * f0 * t + mod);
    const double shimmer = 0.25 * compose_sin(TWO_PI * 2.0 * f0 * t) * compose_exp(-t / 0.25);
    const double attack = std::min(1.0, t / 0.002);
    const double tail = t > seconds - 0.1 ? (seconds - t) / 0.1 : 1.0;
    w[static_cast<size_t>(i)] = (tone + shimmer) * compose_exp(-t / 0.35) * attack * tail;
  }
  XmSample s;
  s.name = "bell";
  s.data = quantise(w, 16);
  s.panning = 128;
  // With a C-5 tone, C-4 plays this sample an octave down and C-5 plays it at its own rate.
  tune(s, rate, f0);
  return single("bell", std::move(s));
}

}  // namespace

double compose_sin(double x) {
  // reduce to [-pi, pi], then an odd Taylor series (error far below 16 bits)
  const double k = std::nearbyint(x / TWO_PI);
  double r = x - k * 6.28318530717958647692;
  // sin(π - r) = sin r folds r into [-π/2, π/2]; for example, x = 3.0 becomes r ≈ 0.1416, giving
  // sin ≈ 0.1411.
  if (r > PI / 2) r = PI - r;
  else if (r < -PI / 2) r = -PI - r;
  const double r2 = r * r;
  double term = r, sum = r;
  for (int i = 1; i < 12; ++i) {
    // Each odd term is the previous one times -r²/((2i)(2i+1)), up to r^23.
    term *= -r2 / ((2 * i) * (2 * i + 1));
    sum += term;
  }
  return sum;
}

double compose_exp(double x) {
  // Below about -700, e^x is near the smallest double, so 0 is returned directly.
  if (x < -700) return 0.0;
  // Splits x into k·ln2 + r with |r| ≤ ln2/2, so e^x = 2^k·e^r; for example, x = -1 gives k = -1,
  // r ≈ -0.307, e^r ≈ 0.736 and a result of 0.368.
  const double k = std::nearbyint(x / LN2);
  const double r = x - k * LN2;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i < 20; ++i) {
    term *= r / i;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double compose_pow2(double x) { return compose_exp(x * LN2); }

double compose_log2(double x) {
  // x = m * 2^e with m in [1, 2); then Newton steps on 2^y = m
  int e = 0;
  // frexp gives a mantissa in [0.5, 1); doubling it and lowering e by one gives m in [1, 2). For x
  // = 8 this yields m = 1 and e = 3, and y starts at the root 0.
  double m = std::frexp(x, &e) * 2.0;
  e -= 1;
  double y = m - 1.0;
  for (int i = 0; i < 40; ++i) {
    const double p = compose_pow2(y);
    // Newton's method on 2^y - m, whose derivative is 2^y·ln2.
    y -= (p - m) / (p * LN2);
  }
  return e + y;
}

// Each instrument is built once, and the push order fixes its position in the result, drums first
// and then the tonal ones.
std::vector<XmInstrument> compose_instruments() {
  std::vector<XmInstrument> all;
  all.push_back(make_kick());
  all.push_back(make_snare());
  all.push_back(make_hats());
  all.push_back(make_crash());
  all.push_back(make_impact());
  all.push_back(make_riser());
  all.push_back(make_bass());
  all.push_back(make_pad());
  all.push_back(make_glass());
  all.push_back(make_lead());
  all.push_back(make_pluck());
  all.push_back(make_bell());
  return all;
}
