// The player's own mixer (xmplay --hq): not the card. The player runs at the
// tracker's time, a tick every 2.5 / BPM seconds exactly (each tick starting
// at the output sample nearest its exact time, so no fraction of a sample is
// lost over a song), and its voices are mixed straight from the samples as
// the loader left them in the host's store (xm_card_placement 0): whole, at
// their own bit depth and rate, whatever their size.
//
// Invariants:
//  - the level of a voice does not depend on the module's channel count: a
//    voice at full volume, centred, is HQ_VOICE_GAIN of full scale each side;
//  - a voice's gain never jumps: a change of volume or pan, a start and a
//    stop are ramps of HQ_RAMP_SECONDS (a stopped or restarted voice leaves a
//    fading copy, as on the card);
//  - output past full scale goes through a soft limiter (never a hard clip):
//    the level leaves so much headroom that it acts only where several loud
//    voices meet;
//  - the same song and settings give the same samples on every run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class HqInterpolation { None, Linear, Cubic };

struct HqSettings {
  uint32_t rate = 44100;  // output samples a second
  HqInterpolation interpolation = HqInterpolation::Cubic;
  int separation = 100;   // stereo width in percent: 0 mono, 100 the module's pans, 200 wider
};

// A centred voice at full volume: its part of full scale on each side.
constexpr float HQ_VOICE_GAIN = 0.25f;
constexpr double HQ_RAMP_SECONDS = 0.0015;
// Where the soft limiter starts (of full scale).
constexpr float HQ_LIMIT_KNEE = 0.97f;

// The loader's upload hook for the host's store (xm_card_placement 0).
bool hq_store_upload(uint32_t address, const uint8_t* bytes, uint32_t count);
// Empties the store (before a module is loaded into it).
void hq_store_clear();

// The tick length at a tempo, in seconds: the tracker's 2.5 / BPM.
inline double hq_tick_seconds(uint32_t bpm) { return 2.5 / (bpm < 32 ? 32 : bpm); }

// The voices of the loaded module, mixed. Not thread-safe: one thread (or a
// caller's lock) at a time.
class HqMixer {
 public:
  explicit HqMixer(const HqSettings& settings);
  const HqSettings& settings() const { return settings_; }

  // The output stage's part of a tick: every voice's new values from the
  // player's records (xm_voices), whose flags it clears.
  void take_voices();
  // Adds `frames` stereo frames of the voices to `left` and `right`.
  void mix(float* left, float* right, size_t frames);
  // Moves every voice on by `frames` without sound (a seek).
  void skip(size_t frames);
  // Every voice silent at once.
  void silence();
  // Whether voice `c` plays its sample (not stopped, not played out).
  bool sounding(uint32_t c) const { return c < 32 && voices_[c].running; }

 private:
  struct Voice {
    bool running = false, sixteen = false, loop = false, pingpong = false, backward = false;
    bool tail = false;                     // a stopped voice's fading copy
    int64_t position = 0, step = 0;        // 2^-32 samples
    int64_t loop_start = 0, end = 0;       // 2^-32 samples: loop start, the data's or loop's end
    float volume = 0, pan_left = 0, pan_right = 0;  // the player's values
    float gain_left = 0, gain_right = 0, to_left = 0, to_right = 0, step_left = 0, step_right = 0;
    uint32_t ramp_left = 0;
  };
  void aim(Voice& v);
  void mix_voice(Voice& v, float* left, float* right, size_t frames, bool audible);
  bool at_boundary(Voice& v);
  size_t to_boundary(const Voice& v) const;

  HqSettings settings_;
  uint32_t ramp_samples_;
  Voice voices_[32], tails_[32];
};

// The song at the tracker's time: `tick` runs one player tick (xm_tick and
// whatever the caller keeps of it) and returns false when the song has ended
// at that tick, which then does not sound.
class HqPlayer {
 public:
  HqPlayer(const HqSettings& settings, std::function<bool()> tick);
  // Up to `frames` frames (interleaved stereo, 1.0 full scale, limited);
  // fewer only when the song ended.
  size_t render(float* out, size_t frames);
  // The same as 16-bit frames, `channels` 1 (both sides averaged) or 2.
  size_t render_s16(int16_t* out, size_t frames, int channels, float gain);
  // Runs the song on by `frames` without mixing (the voices still move), as
  // far as it goes; the frames skipped.
  uint64_t skip(uint64_t frames);
  uint64_t clock() const { return clock_; }  // frames since the start
  double seconds() const { return double(clock_) / mixer_.settings().rate; }
  bool ended() const { return ended_; }
  HqMixer& mixer() { return mixer_; }

 private:
  // Runs ticks due at the clock; the frames to the next one.
  uint64_t frames_to_tick();

  HqMixer mixer_;
  std::function<bool()> tick_;
  uint64_t clock_ = 0;
  double next_tick_ = 0;  // exact time of the next tick, in frames
  bool ended_ = false;
  std::vector<float> left_, right_, mixed_;
};

// The soft limiter: x unchanged up to the knee, then bent towards (never to)
// full scale.
float hq_limit(float x);
