// Rate conversion, PCM conversion and the WAV writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "host/export/recorder_wav.h"
#include "host/pc/audio_resampler.h"
#include "support/process.h"

namespace {

// Interleaved stereo, two floats per frame, with the right channel the negated left, so each
// channel's result can be checked separately.
std::vector<float> tone(double hz, uint32_t rate, size_t frames, double amplitude = 0.5) {
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    double s = amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    v[2 * i] = float(s);
    v[2 * i + 1] = float(-s);
  }
  return v;
}

// Pushes the input `chunk` frames at a time and drains whatever is ready after each push, so every
// chunk size is checked against the same output. After finish(), it pulls only the frames still
// owed for the input, output_for_input() minus output_produced(). The total therefore depends on
// the input length, not on the filter's tail. The break on zero stops the loop if fewer frames
// come than are owed.
std::vector<float> convert(uint32_t in_rate, uint32_t out_rate, const std::vector<float>& in, size_t chunk) {
  Resampler r;
  r.configure(in_rate, out_rate);
  std::vector<float> out, buf(4096 * 2);
  size_t frames = in.size() / 2;
  for (size_t at = 0; at < frames; at += chunk) {
    size_t n = std::min(chunk, frames - at);
    r.push(&in[2 * at], n);
    while (size_t got = r.pull(buf.data(), 4096)) out.insert(out.end(), buf.begin(), buf.begin() + long(got * 2));
  }
  r.finish();
  size_t rest = size_t(r.output_for_input() - r.output_produced());
  while (rest > 0) {
    size_t got = r.pull(buf.data(), std::min<size_t>(rest, 4096));
    if (got == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + long(got * 2));
    rest -= got;
  }
  return out;
}

// Amplitude of the `hz` component of the left channel over [from, to), and
// what remains once it is taken away, relative to it.
void analyse(const std::vector<float>& s, uint32_t rate, double hz, size_t from, size_t to, double* amplitude,
             double* residual) {
  // Correlates the window with a sine and a cosine at `hz`. Scaling each sum by 2/n gives the two
  // coefficients of the best-fitting tone, and their hypot is its peak amplitude.
  double c = 0, d = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * hz * double(i) / rate;
    c += s[2 * i] * std::sin(w);
    d += s[2 * i] * std::cos(w);
  }
  double n = double(to - from);
  c *= 2 / n;
  d *= 2 / n;
  // The error left after the fitted tone is removed, as an RMS over the window. It is divided by
  // the tone's own RMS (amplitude/√2, 0.354 for 0.5), so −70 dB means noise and distortion are
  // about 3,000 times weaker than the tone.
  double err = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * hz * double(i) / rate;
    double e = s[2 * i] - (c * std::sin(w) + d * std::cos(w));
    err += e * e;
  }
  *amplitude = std::hypot(c, d);
  *residual = std::sqrt(err / n) / (*amplitude / std::sqrt(2.0));
}

TEST(Resampler, EqualRatesPassSamplesThroughUntouched) {
  std::vector<float> in = tone(1234, 44100, 5000);
  // A chunk of 777 does not divide 5000, so the last push is a short one; bitwise equality is
  // required, not closeness.
  EXPECT_EQ(convert(44100, 44100, in, 777), in);
}

TEST(Resampler, ToneKeepsItsLevelAndPurity) {
  struct Case {
    uint32_t in, out;
    double hz;
  };
  // The card's rates for 26 and 14 voices to the usual device rates.
  const Case cases[] = {{23746, 44100, 1000}, {23746, 44100, 8000}, {44100, 48000, 1000}, {44100, 48000, 15000},
                        {48000, 44100, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " at " << c.hz << " Hz");
    // One second of input (c.in frames). The analysis leaves out 1000 frames at each end, where
    // the filter starts and stops.
    std::vector<float> out = convert(c.in, c.out, tone(c.hz, c.in, c.in), 1000);
    double amplitude = 0, residual = 0;
    analyse(out, c.out, c.hz, 1000, out.size() / 2 - 1000, &amplitude, &residual);
    EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.05) << "dB";
    EXPECT_LT(20 * std::log10(residual), -70.0) << "noise and distortion, dB";
  }
}

TEST(Resampler, TonesAboveTheOutputNyquistDoNotAlias) {
  // 23 kHz at 48 kHz cannot exist at 44.1 kHz: it must vanish, not fold to 21.1 kHz.
  std::vector<float> out = convert(48000, 44100, tone(23000, 48000, 48000), 1000);
  double sum = 0;
  for (size_t i = 1000; i < out.size() / 2 - 1000; ++i) sum += double(out[2 * i]) * out[2 * i];
  double rms = std::sqrt(sum / double(out.size() / 2 - 2000));
  // The reference is the RMS of a full-scale 0.5 sine, so the test asks for a residue at least 60
  // dB below the input tone.
  EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -60.0);
}

TEST(Resampler, OutputCountIsExactAndIndependentOfChunking) {
  std::vector<float> in = tone(440, 23746, 23746 * 3 + 17);
  // Pushing one frame at a time and 4096 at a time must give identical bits, so the filter's state
  // cannot depend on where the pushes split.
  std::vector<float> a = convert(23746, 44100, in, 1);
  std::vector<float> b = convert(23746, 44100, in, 4096);
  EXPECT_EQ(a, b);
  // The SSE2 path gives the same bits as the AVX one.
  resampler_use_avx(false);
  std::vector<float> c = convert(23746, 44100, in, 4096);
  resampler_use_avx(true);
  EXPECT_EQ(a, c);
  // Rates whose output times fall on few phases (34,300 Hz: 9) take each
  // phase's kernel row from a table: the same bits as computed each time,
  // on both paths.
  std::vector<float> d = tone(440, 34300, 34300 + 5);
  std::vector<float> cached = convert(34300, 44100, d, 1000);
  resampler_use_row_cache(false);
  std::vector<float> computed = convert(34300, 44100, d, 1000);
  resampler_use_avx(false);
  std::vector<float> computed_sse2 = convert(34300, 44100, d, 1000);
  resampler_use_row_cache(true);
  std::vector<float> cached_sse2 = convert(34300, 44100, d, 1000);
  resampler_use_avx(true);
  EXPECT_EQ(cached, computed);
  EXPECT_EQ(cached_sse2, computed);
  EXPECT_EQ(computed_sse2, computed);
  size_t frames = in.size() / 2;
  // Ceiling of frames × 44100 / 23746. For 71,255 frames that is 3,142,345,500 / 23746 =
  // 132,331.4…, so 132,332 frames.
  EXPECT_EQ(a.size() / 2, (uint64_t(frames) * 44100 + 23745) / 23746);
  // Ten minutes of input: no drift, by construction of the exact ratio.
  Resampler r;
  r.configure(23746, 44100);
  std::vector<float> block(23746 * 2, 0.0f), out(50000 * 2);
  uint64_t produced = 0;
  // 600 pushes of one second each. The count must come out at exactly 600 × 44100, with no frame
  // gained or lost through rounding.
  for (int s = 0; s < 600; ++s) {
    r.push(block.data(), 23746);
    while (size_t n = r.pull(out.data(), 50000)) produced += n;
  }
  r.finish();
  // Each pull is capped at the frames still owed, so the drain stops at the exact count.
  while (size_t n = r.pull(out.data(), size_t(std::min<uint64_t>(50000, r.output_for_input() - r.output_produced()))))
    produced += n;
  EXPECT_EQ(produced, 600u * 44100);
}

TEST(Resampler, InputNeededIsWhatMakesTheOutputAvailable) {
  Resampler r;
  r.configure(23746, 48000);
  std::vector<float> in = tone(300, 23746, 5000), out(2 * 3000);
  size_t fed = 0;
  for (size_t want : {1u, 7u, 480u, 1024u, 3u}) {
    // input_needed(want) is how many frames must be pushed before `want` frames can be pulled.
    // When it returns 0, enough is already buffered, which is why the upper bound is checked only
    // when something was pushed.
    size_t need = r.input_needed(want);
    r.push(&in[2 * fed], need);
    fed += need;
    EXPECT_GE(r.available(), want);
    if (need > 0) {
      EXPECT_LT(r.available(), want + 3) << "not much more than asked";
    }
    EXPECT_EQ(r.pull(out.data(), want), want);
  }
}

TEST(AudioToS16, RoundsToNearestEvenAndSaturates) {
  // u is one 16-bit step, so in[i]/u is the value before rounding. 0.5 and 2.5 round down to the
  // even 0 and 2, and 1.5 rounds up to 2. 1.0 scales to 32768 and saturates to 32767; 0.25 gives
  // 8192.
  const float u = 1.0f / 32768.0f;
  std::vector<float> in = {0.5f * u, 1.5f * u, 2.5f * u, -0.5f * u, -1.5f * u, 0.999f * u, 1.5f, -2.0f, 1.0f, -1.0f,
                           0.25f};
  std::vector<int16_t> out(in.size());
  audio_to_s16(in.data(), out.data(), in.size());
  EXPECT_EQ(out, (std::vector<int16_t>{0, 2, 2, 0, -2, 1, 32767, -32768, 32767, -32768, 8192}));
  // The packed path (eight at a time) agrees with the scalar tail.
  std::vector<float> many;
  // Nine copies make 99 values, 12 packed groups of eight and a tail of three. Each position must
  // match the scalar result for its value.
  for (int i = 0; i < 9; ++i) many.insert(many.end(), in.begin(), in.end());
  std::vector<int16_t> packed(many.size());
  audio_to_s16(many.data(), packed.data(), many.size());
  for (size_t i = 0; i < many.size(); ++i) ASSERT_EQ(packed[i], out[i % in.size()]) << i;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(WavWriter, WritesUnderATemporaryNameAndRenamesWhenComplete) {
  std::string path = testing::TempDir() + "wav_writer_test.wav";
  std::remove(path.c_str());
  WavWriter w;
  std::string why;
  ASSERT_TRUE(w.open(path, 44100, &why)) << why;
  // Three stereo frames: 12 bytes of samples after the 44-byte header.
  int16_t frames[6] = {1, -1, 0x1234, -0x1234, 32767, -32768};
  ASSERT_TRUE(w.write(frames, 3, &why));
  std::string temp = w.temporary_path();
  // The temporary name must start with the target path and a dot, which puts it in the same
  // directory.
  EXPECT_EQ(temp.rfind(path + ".", 0), 0u) << temp << " lies beside the target";
  EXPECT_TRUE(exists(temp));
  EXPECT_FALSE(exists(path));
  ASSERT_TRUE(w.finish(&why)) << why;
  EXPECT_FALSE(exists(temp));
  std::string bytes = slurp(path);
  ASSERT_EQ(bytes.size(), 44u + 12u);
  uint8_t header[44];
  wav_header(header, 44100, 3);
  EXPECT_EQ(bytes.substr(0, 44), std::string(reinterpret_cast<char*>(header), 44));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // The RIFF size is the 36 header bytes after this field plus the 12 data bytes; byte 40 is the
  // data size.
  EXPECT_EQ(uint8_t(bytes[4]), 36 + 12);
  EXPECT_EQ(uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8 | uint8_t(bytes[26]) << 16, 44100);
  EXPECT_EQ(uint8_t(bytes[40]), 12);
  // The first two samples, 1 and −1, stored little-endian.
  EXPECT_EQ(bytes.substr(44, 4), std::string("\x01\x00\xff\xff", 4)) << "little-endian samples";
  std::remove(path.c_str());
}

TEST(WavWriter, AnAbortOrAFailedOpenLeavesNothing) {
  std::string path = testing::TempDir() + "wav_writer_abort.wav";
  std::string temp;
  {
    WavWriter w;
    std::string why;
    ASSERT_TRUE(w.open(path, 44100, &why));
    temp = w.temporary_path();
    int16_t f[2] = {5, 6};
    // The writer is destroyed without finish(), so neither the temporary file nor the target may
    // remain.
    w.write(f, 1, &why);
  }  // destroyed unfinished
  EXPECT_FALSE(exists(temp));
  EXPECT_FALSE(exists(path));
  WavWriter w;
  std::string why;
  EXPECT_FALSE(w.open("/nonexistent-directory/x.wav", 44100, &why));
  // A failed open must report the path and the system's reason in `why`.
  EXPECT_NE(why.find("cannot create /nonexistent-directory/x.wav: No such file"), std::string::npos) << why;
}

}  // namespace
