/*
 * Implements the host-side mixer and the player that paces it. A padded byte store receives the
 * loader's samples, and HqPlayer runs the song's ticks on a frame clock, asking HqMixer between
 * ticks to add every voice into float buffers. After each tick, take_voices turns the player's
 * flagged records into steps, gain targets and restarts. mix_voice then walks a voice in runs that
 * end at a loop boundary, at the end of a gain ramp or at the end of the request, choosing a
 * scalar or AVX2 walk for the interpolation. Render and skip leave the same voice state because
 * both go through mix_voice, which moves positions and ramps even when it adds nothing.
 */
#include "host/hq_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "music/xm_format.h"
#include "music/xm_player.h"

namespace {

// Zero bytes around the store's data: interpolation reads a sample before a
// sample's start and two past its end.
constexpr size_t STORE_PAD = 16;
// Starts as the two pads alone, and uploaded data begins STORE_PAD bytes in, so sample address 0
// is store_data().
std::vector<uint8_t> store(2 * STORE_PAD, 0);

const uint8_t* store_data() { return store.data() + STORE_PAD; }

constexpr double FRACTION = 4294967296.0;  // 2^32

// A voice's frequency (Hz of its sample) from the player's pitch value.
double pitch_frequency(const PlayerState& ps, int32_t p) {
  // A period divides XM_PERIOD_HZ, so a larger period sounds lower. The linear pitch is 8363 Hz at
  // 48 * 256 and doubles every 3072 units, so 48 * 256 + 3072 gives 16726 Hz.
  if (!ps.linear) return double(XM_PERIOD_HZ) / p;
  return 8363.0 * std::exp2((p - 48 * 256) / 3072.0);
}

template <bool SIXTEEN>
inline float value_at(const uint8_t* m, int64_t k) {
  if (SIXTEEN) {
    int16_t v;
    std::memcpy(&v, m + 2 * k, 2);
    return float(v);
  }
  return float(static_cast<int8_t>(m[k]));
}

// One voice's straight walk over samples [from, n) of a span, added to left
// and right; sample i weighs gl + i * sl (a ramp; sl 0 for none).
template <bool SIXTEEN, HqInterpolation INTERP>
void walk_from(const uint8_t* m, int64_t pos, int64_t step, float gl, float gr, float sl, float sr, float* left,
               float* right, size_t from, size_t n) {
  // The fraction's top 24 bits fit a float's mantissa, so t is exact in [0, 1): a fraction of
  // 0x80000000 gives 0.5.
  constexpr float UNIT = 1.0f / 16777216.0f;
  for (size_t i = from; i < n; ++i) {
    const int64_t k = pos >> 32;
    float v;
    if (INTERP == HqInterpolation::None) {
      v = value_at<SIXTEEN>(m, k);
    } else {
      const float t = float(uint32_t(pos) >> 8) * UNIT;
      const float y1 = value_at<SIXTEEN>(m, k), y2 = value_at<SIXTEEN>(m, k + 1);
      if (INTERP == HqInterpolation::Linear) {
        v = y1 + (y2 - y1) * t;
      } else {
        // Catmull-Rom over the four samples around the position.
        const float y0 = value_at<SIXTEEN>(m, k - 1), y3 = value_at<SIXTEEN>(m, k + 2);
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        v = ((c3 * t + c2) * t + c1) * t + y1;
      }
    }
    // The ramp weight counts i from the span's start, as the AVX2 lanes do, so a scalar tail begun
    // at `from` continues the same ramp: gl 0.2 and sl 0.01 give 0.23 at i = 3.
    const float fi = float(int32_t(i));
    left[i] += v * (gl + fi * sl);
    right[i] += v * (gr + fi * sr);
    pos += step;
  }
}

template <bool SIXTEEN, HqInterpolation INTERP>
void walk(const uint8_t* m, int64_t pos, int64_t step, float gl, float gr, float sl, float sr, float* left,
          float* right, size_t n) {
  walk_from<SIXTEEN, INTERP>(m, pos, step, gl, gr, sl, sr, left, right, 0, n);
}

#if defined(__x86_64__) || defined(__i386__)
bool have_avx2() {
  // The processor is asked once, and the answer is kept for every later pick.
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

// The values at eight sample indices (the store holds fewer than 2^31).
template <bool SIXTEEN>
__attribute__((target("avx2"))) inline __m256 values_at(const uint8_t* m, __m256i k) {
  // Each lane gathers the 32-bit word at byte 2k or k, and the shift pair keeps and sign-extends
  // only its low 16 or 8 bits.
  __m256i w = SIXTEEN ? _mm256_i32gather_epi32(reinterpret_cast<const int*>(m), k, 2)
                      : _mm256_i32gather_epi32(reinterpret_cast<const int*>(m), k, 1);
  w = SIXTEEN ? _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16) : _mm256_srai_epi32(_mm256_slli_epi32(w, 24), 24);
  return _mm256_cvtepi32_ps(w);
}

// The low words of two vectors of four 64-bit lanes, as eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i low_words(__m256i a, __m256i b) {
  // The permute moves each 64-bit lane's low word into the lower 128 bits; selector 0x20 then
  // joins a's lower half with b's.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, order), _mm256_permutevar8x32_epi32(b, order), 0x20);
}

// The cubic walk eight samples at a time: the scalar loop's arithmetic lane
// by lane (the same bits), the tail by the scalar loop.
template <bool SIXTEEN>
__attribute__((target("avx2"))) void walk_cubic_avx2(const uint8_t* m, int64_t pos, int64_t step, float gl, float gr,
                                                     float sl, float sr, float* left, float* right, size_t n) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), one = _mm256_set1_epi32(1);
  const __m256 half = _mm256_set1_ps(0.5f), two_half = _mm256_set1_ps(2.5f), two = _mm256_set1_ps(2.0f),
               one_half = _mm256_set1_ps(1.5f), unit = _mm256_set1_ps(1.0f / 16777216.0f);
  const __m256 vgl = _mm256_set1_ps(gl), vgr = _mm256_set1_ps(gr), vsl = _mm256_set1_ps(sl), vsr = _mm256_set1_ps(sr);
  const __m256i steps = _mm256_setr_epi64x(0, step, 2 * step, 3 * step), four = _mm256_set1_epi64x(4 * step);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Rebuilt from the scalar position each pass with exact integer adds, so lane j holds what the
    // scalar loop's pos would after j steps.
    const __m256i p_lo = _mm256_add_epi64(_mm256_set1_epi64x(pos), steps), p_hi = _mm256_add_epi64(p_lo, four);
    // The sample index is each position's high word, narrowed to 32 bits.
    const __m256i k = low_words(_mm256_srli_epi64(p_lo, 32), _mm256_srli_epi64(p_hi, 32));
    const __m256i fraction = _mm256_srli_epi32(low_words(p_lo, p_hi), 8);
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(fraction), unit);
    const __m256 y0 = values_at<SIXTEEN>(m, _mm256_sub_epi32(k, one)), y1 = values_at<SIXTEEN>(m, k);
    const __m256 y2 = values_at<SIXTEEN>(m, _mm256_add_epi32(k, one));
    const __m256 y3 = values_at<SIXTEEN>(m, _mm256_add_epi32(k, _mm256_set1_epi32(2)));
    const __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(y2, y0));
    const __m256 c2 = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(y0, _mm256_mul_ps(two_half, y1)), _mm256_mul_ps(two, y2)), _mm256_mul_ps(half, y3));
    const __m256 c3 =
        _mm256_add_ps(_mm256_mul_ps(half, _mm256_sub_ps(y3, y0)), _mm256_mul_ps(one_half, _mm256_sub_ps(y1, y2)));
    const __m256 v =
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, t), c2), t), c1), t), y1);
    const __m256 fi = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int32_t(i)), lanes));
    _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i),
                                             _mm256_mul_ps(v, _mm256_add_ps(vgl, _mm256_mul_ps(fi, vsl)))));
    _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i),
                                              _mm256_mul_ps(v, _mm256_add_ps(vgr, _mm256_mul_ps(fi, vsr)))));
    pos += 8 * step;
  }
  // The last n mod 8 samples, with i continuing from the vector loop so the ramp weights line up.
  walk_from<SIXTEEN, HqInterpolation::Cubic>(m, pos, step, gl, gr, sl, sr, left, right, i, n);
}
#endif

using Walk = void (*)(const uint8_t*, int64_t, int64_t, float, float, float, float, float*, float*, size_t);

// Called for each run in mix_voice. The AVX2 cubic walk is taken only on x86 builds whose
// processor reports AVX2.
template <bool SIXTEEN>
Walk pick(HqInterpolation interpolation) {
  switch (interpolation) {
    case HqInterpolation::None: return walk<SIXTEEN, HqInterpolation::None>;
    case HqInterpolation::Linear: return walk<SIXTEEN, HqInterpolation::Linear>;
    default:
#if defined(__x86_64__) || defined(__i386__)
      if (have_avx2()) return walk_cubic_avx2<SIXTEEN>;
#endif
      return walk<SIXTEEN, HqInterpolation::Cubic>;
  }
}

}  // namespace

// Grows the store to hold the bytes plus a pad on each side, zero-filling what is new and keeping
// earlier uploads. Address 1000 with 500 bytes needs 1532. Returns true in every case.
bool hq_store_upload(uint32_t address, const uint8_t* bytes, uint32_t count) {
  const size_t need = STORE_PAD + size_t(address) + count + STORE_PAD;
  if (store.size() < need) store.resize(need, 0);
  std::memcpy(store.data() + STORE_PAD + address, bytes, count);
  return true;
}

// Goes back to the two pads alone and releases the capacity the samples took.
void hq_store_clear() {
  store.assign(2 * STORE_PAD, 0);
  store.shrink_to_fit();
}

float hq_limit(float x) {
  const float a = std::fabs(x);
  if (a <= HQ_LIMIT_KNEE) return x;
  // Above the knee the rest of the way to full scale is approached, never
  // reached: a smooth bend, continuous in value and slope.
  constexpr float ROOM = 0.999f - HQ_LIMIT_KNEE;
  // Example: x = 1.0 gives tanh(0.03 / 0.029), about 0.776, so the result is about 0.9925.
  const float y = HQ_LIMIT_KNEE + ROOM * std::tanh((a - HQ_LIMIT_KNEE) / ROOM);
  return x < 0 ? -y : y;
}

HqMixer::HqMixer(const HqSettings& settings)
    : settings_(settings), ramp_samples_(uint32_t(std::lrint(HQ_RAMP_SECONDS * settings.rate))) {
  // At 44100 Hz, 0.0015 s rounds to 66 samples. Rates below about 334 would round to 0, and aim
  // divides by this count.
  if (ramp_samples_ == 0) ramp_samples_ = 1;
  // Until the player pans them: centred.
  for (Voice& v : voices_) v.pan_left = v.pan_right = 1.0f;
}

// Only the running flags are cleared here; the next mix_voice finds the voices stopped and zeroes
// their gains.
void HqMixer::silence() {
  for (Voice& v : voices_) v.running = false;
  for (Voice& v : tails_) v.running = false;
}

// Points the voice's gains at its volume and pan (a tail at silence); a new
// target starts a ramp from the gains now sounding.
void HqMixer::aim(Voice& v) {
  float to_left = 0, to_right = 0;
  if (!v.tail) {
    // The divisor scales raw sample values to 1.0 full scale. For a 16-bit voice at volume 1 with
    // pan 1, a peak of 32767 adds about 0.25 on that side.
    const float g = v.volume * HQ_VOICE_GAIN / (v.sixteen ? 32768.0f : 128.0f);
    to_left = g * v.pan_left;
    to_right = g * v.pan_right;
  }
  // An unchanged target keeps any ramp already running. A new target restarts the ramp from the
  // present gain: 0 to 0.5 over 66 samples steps about 0.0076.
  if (to_left == v.to_left && to_right == v.to_right) return;
  v.to_left = to_left;
  v.to_right = to_right;
  v.ramp_left = ramp_samples_;
  v.step_left = (to_left - v.gain_left) / float(ramp_samples_);
  v.step_right = (to_right - v.gain_right) / float(ramp_samples_);
}

void HqMixer::take_voices() {
  PlayerState& ps = xm_player_state();
  ::Voice* records = xm_voices();
  const uint32_t count = std::min<uint32_t>(ps.channel_count, XM_MAX_CHANNELS);
  for (uint32_t i = 0; i < count; ++i) {
    ::Voice& r = records[i];
    const uint8_t flags = r.flags;
    // Flags mark what the player changed since the last take, and clearing them applies each
    // change once.
    if (flags == 0) continue;
    r.flags = 0;
    Voice& v = voices_[i];
    if (flags & VOICE_PITCH) {
      int32_t* source = &r.base_pitch;
      // A temporary pitch sounds for this tick only; the flag left behind makes the next take
      // rebuild the step from the base pitch.
      if (flags & VOICE_PITCH_TEMP) {
        source = &r.temp_pitch;
        r.flags = VOICE_PITCH;  // back to the base pitch next tick unless a new offset comes
      }
      *source = std::clamp(*source, ps.pitch_min, ps.pitch_max);
      // Example: 22050 Hz at 44100 gives a step of 2^31, half a sample per output frame.
      v.step = std::llrint(pitch_frequency(ps, *source) / settings_.rate * FRACTION);
    }
    if (flags & VOICE_PAN) {
      // Linear, as the tracker's players pan: the centre halves each side's
      // share of a hard pan.
      const float right = r.final_panning / 255.0f;
      // final_panning 255 gives 0 and 2; 128 gives about 0.996 and 1.004.
      v.pan_left = 2 * (1 - right);
      v.pan_right = 2 * right;
    }
    if (flags & VOICE_RESTART) {
      // A voice still audible or ramping hands its state to the channel's tail, which aim sends to
      // zero. Any earlier tail still fading is overwritten.
      if (v.running && (v.gain_left != 0 || v.gain_right != 0 || v.ramp_left > 0)) {
        Voice& t = tails_[i];
        t = v;
        t.tail = true;
        aim(t);
      }
      const int64_t step = v.step;
      const float volume = v.volume, pl = v.pan_left, pr = v.pan_right;
      // The restarted voice keeps only step, volume and pans. Its gains start at zero, so the aim
      // below fades it in.
      v = Voice{};
      v.step = step;
      v.volume = volume;
      v.pan_left = pl;
      v.pan_right = pr;
      v.running = true;
      v.sixteen = (r.mode & VOICE_MODE_16BIT) != 0;
      v.loop = (r.mode & VOICE_MODE_LOOP) != 0;
      v.pingpong = (r.mode & VOICE_MODE_PINGPONG) != 0;
      v.position = int64_t(r.start) << 32;
      v.loop_start = int64_t(r.loop_start) << 32;
      // Without a loop the loader's end address is the last sample's.
      v.end = (int64_t(r.loop_end) + (v.loop ? 0 : 1)) << 32;
    }
    // Volume 0..64 plus a 16-bit fraction, scaled to 0..1: 32 with fraction 0 gives 0.5.
    if (flags & VOICE_VOLUME) v.volume = float((r.final_volume + r.final_fraction / 65536.0) / 64.0);
    // Runs for every flagged voice; aim returns at once when the target gains are unchanged.
    aim(v);
  }
}

size_t HqMixer::to_boundary(const Voice& v) const {
  // A voice that does not move never reaches a boundary.
  if (v.step <= 0) return SIZE_MAX;
  if (v.backward) {
    if (v.position < v.loop_start) return 0;
    // Counts outputs while the position stays at or above loop_start: 2.5 samples above it with a
    // step of 1 gives 3.
    return size_t((v.position - v.loop_start) / v.step + 1);
  }
  if (v.position >= v.end) return 0;
  // Counts outputs before end, rounded up: 2.5 samples short with a step of 1 gives 3, at offsets
  // 0, 1 and 2.
  return size_t((v.end - v.position + v.step - 1) / v.step);
}

// A voice at its boundary: stops, jumps back or turns. False when it stopped.
bool HqMixer::at_boundary(Voice& v) {
  // Without a loop the boundary is the data's end, and the voice stops.
  if (!v.loop) return false;
  const int64_t start = v.loop_start, end = v.end, length = end - start;
  if (length <= 0) {
    v.position = start;  // a loop of no length holds its first sample
    return true;
  }
  if (v.pingpong) {
    // A step longer than the loop can cross both edges. The reflections are capped at 64, and a
    // position still outside afterwards is put on the edge it moves away from.
    for (int guard = 0; guard < 64; ++guard) {
      if (!v.backward && v.position >= end) {
        // Reflects about the end, less one unit to stay below it: with end 10, position 10.25
        // becomes just under 9.75, moving backward.
        v.position = 2 * end - v.position - 1;
        v.backward = true;
      } else if (v.backward && v.position < start) {
        // With start 2, position 1.5 reflects to 2.5, moving forward.
        v.position = 2 * start - v.position;
        v.backward = false;
      } else {
        break;
      }
    }
    if (v.position < start || v.position >= end) v.position = v.backward ? end - 1 : start;
  } else if (v.position >= end) {
    // Start 4, end 10 and position 11.5 wrap to 5.5.
    v.position = start + (v.position - end) % length;
  }
  return true;
}

void HqMixer::mix_voice(Voice& v, float* left, float* right, size_t frames, bool audible) {
  const uint8_t* m = store_data();
  size_t done = 0;
  // Each pass covers one run, so a walk sees a single direction and one straight ramp.
  while (done < frames && v.running) {
    if (v.tail && v.ramp_left == 0) {
      v.running = false;  // faded out
      break;
    }
    size_t n = to_boundary(v);
    if (n == 0) {
      if (!at_boundary(v)) {
        v.running = false;
        break;
      }
      n = to_boundary(v);
      // A loop with no room left, such as one of no length held at its start, still advances one
      // output per pass.
      if (n == 0) n = 1;
    }
    n = std::min(n, frames - done);
    const bool ramp = v.ramp_left > 0;
    if (ramp) n = std::min<size_t>(n, v.ramp_left);
    const int64_t step = v.backward ? -v.step : v.step;
    // Nothing is added for a skip or for a silent voice with no ramp, but the position and ramp
    // below still move.
    if (audible && (ramp || v.gain_left != 0 || v.gain_right != 0)) {
      const Walk w = v.sixteen ? pick<true>(settings_.interpolation) : pick<false>(settings_.interpolation);
      w(m, v.position, step, v.gain_left, v.gain_right, ramp ? v.step_left : 0.0f, ramp ? v.step_right : 0.0f,
        left + done, right + done, n);
    }
    if (ramp) {
      v.ramp_left -= uint32_t(n);
      // The last run of a ramp lands exactly on the target rather than on a sum of float steps.
      if (v.ramp_left == 0) {
        v.gain_left = v.to_left;
        v.gain_right = v.to_right;
      } else {
        v.gain_left += v.step_left * float(n);
        v.gain_right += v.step_right * float(n);
      }
    }
    v.position += step * int64_t(n);
    done += n;
  }
  // A stopped voice keeps no gain or ramp, so a later aim ramps it from zero.
  if (!v.running) v.gain_left = v.gain_right = v.to_left = v.to_right = 0, v.ramp_left = 0;
}

void HqMixer::mix(float* left, float* right, size_t frames) {
  for (size_t c = 0; c < XM_MAX_CHANNELS; ++c) {
    mix_voice(voices_[c], left, right, frames, true);
    mix_voice(tails_[c], left, right, frames, true);
  }
}

void HqMixer::skip(size_t frames) {
  for (size_t c = 0; c < XM_MAX_CHANNELS; ++c) {
    mix_voice(voices_[c], nullptr, nullptr, frames, false);
    mix_voice(tails_[c], nullptr, nullptr, frames, false);
  }
}

HqPlayer::HqPlayer(const HqSettings& settings, std::function<bool()> tick) : mixer_(settings), tick_(std::move(tick)) {}

uint64_t HqPlayer::frames_to_tick() {
  for (;;) {
    // Each tick runs at the whole frame nearest its exact time. At 120 BPM and 44100 Hz, ticks are
    // 918.75 frames apart and start at frames 0, 919, 1838 and 2756. All ticks already due run
    // before this returns.
    const uint64_t at = uint64_t(std::nearbyint(next_tick_));
    if (clock_ < at) return at - clock_;
    // A tick that ends the song leaves its voice records untaken.
    if (!tick_()) {
      ended_ = true;
      return 0;
    }
    mixer_.take_voices();
    next_tick_ += hq_tick_seconds(xm_player_state().bpm) * mixer_.settings().rate;
  }
}

size_t HqPlayer::render(float* out, size_t frames) {
  // Mid and side: width 1 leaves each side as mixed, width 0 gives both the mean, and width 2
  // gives left = 1.5 L - 0.5 R.
  const float width = float(mixer_.settings().separation) / 100.0f;
  size_t done = 0;
  while (done < frames && !ended_) {
    const uint64_t due = frames_to_tick();
    if (ended_) break;
    // Chunks stop at the next tick, so each voice change starts on its own frame.
    const size_t n = size_t(std::min<uint64_t>(due, frames - done));
    // Cleared for each chunk, because mix adds into the buffers.
    left_.assign(n, 0.0f);
    right_.assign(n, 0.0f);
    mixer_.mix(left_.data(), right_.data(), n);
    float* o = out + 2 * done;
    for (size_t i = 0; i < n; ++i) {
      const float mid = 0.5f * (left_[i] + right_[i]), side = 0.5f * (left_[i] - right_[i]) * width;
      o[2 * i] = mid + side;
      o[2 * i + 1] = mid - side;
    }
    clock_ += n;
    done += n;
  }
  return done;
}

size_t HqPlayer::render_s16(int16_t* out, size_t frames, int channels, float gain) {
  std::vector<float>& mixed = mixed_;
  if (mixed.size() < 2 * frames) mixed.resize(2 * frames);
  const size_t n = render(mixed.data(), frames);
  // Applies the gain, then the limiter, which keeps magnitudes under 0.999 so the scaled value
  // stays within 16 bits.
  auto s16 = [gain](float x) { return int16_t(std::lrint(hq_limit(x * gain) * 32767.0f)); };
  for (size_t i = 0; i < n; ++i) {
    if (channels == 1) {
      out[i] = s16(0.5f * (mixed[2 * i] + mixed[2 * i + 1]));
    } else {
      out[2 * i] = s16(mixed[2 * i]);
      out[2 * i + 1] = s16(mixed[2 * i + 1]);
    }
  }
  return n;
}

uint64_t HqPlayer::skip(uint64_t frames) {
  uint64_t done = 0;
  while (done < frames && !ended_) {
    const uint64_t due = frames_to_tick();
    if (ended_) break;
    // Uses the same tick pacing as render, with the mixer moving the voices instead of mixing
    // them.
    const uint64_t n = std::min(due, frames - done);
    mixer_.skip(size_t(n));
    clock_ += n;
    done += n;
  }
  return done;
}
