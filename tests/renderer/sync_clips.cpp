/*
 * Builds deterministic sync-test media, so every run produces the same values. SoundAt gives a
 * sound's value at a time and Noise gives seeded noise, both resting on Hash. The two clip writers
 * hand picture and sound callbacks to WriteGeneratedClip, which pulls from them. The two WAV
 * writers sample SoundAt straight into 16-bit mono files. Lag and drift change only the time
 * passed to SoundAt.
 */
#include "tests/renderer/sync_clips.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>

#include "media/generated_clip.h"
#include "renderer/pattern_clip.h"
#include "tests/common/test_files.h"

// Two rounds of multiply and xor-shift; unsigned overflow wraps, so every input gives a defined
// result.
uint64_t Hash(uint64_t x) {
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// 31 semitones up from 150 Hz, worked out once: minutes of sound call for them at
// every sample.
const std::array<double, 31> kStepHz = [] {
  std::array<double, 31> hz{};
  // Step 12 is 300 Hz and step 30 is about 848.5 Hz.
  for (size_t step = 0; step < hz.size(); ++step) hz[step] = 150.0 * std::pow(2.0, static_cast<double>(step) / 12.0);
  return hz;
}();

// The sound at t seconds (silence before 0).
double SoundAt(SoundKind kind, double t) {
  if (t < 0) return 0;
  if (kind == SoundKind::SteadyTone) return 0.2 * std::sin(2 * kPi * 440 * t);
  // Changing chords with soft edges: every stretch differs from every other.
  const double note = kind == SoundKind::Busy ? 0.11 : 0.13;
  // At t = 0.3 s with 0.13 s notes, index is 2 and within is 0.04. The edge is min(0.04, 0.09) /
  // 0.01 = 4, clamped to 1, so only the 10 ms at each end of a note fade.
  const int64_t index = static_cast<int64_t>(t / note);
  const double within = t - static_cast<double>(index) * note;
  const double edge = std::min(1.0, std::min(within, note - within) / 0.01);
  double value = 0;
  for (int voice = 0; voice < 3; ++voice) {
    // Each note and voice gets its own Hash input, and OtherBusy's inputs are offset so they
    // differ from Busy's. draw % 31 picks a semitone, and within restarts at each note, so every
    // sine starts there at phase 0.
    const uint64_t draw = Hash(static_cast<uint64_t>(index * 3 + voice) + (kind == SoundKind::Busy ? 0 : 1000003));
    value += std::sin(2 * kPi * kStepHz[draw % 31] * within);
  }
  return 0.1 * edge * value;
}

double Noise(int64_t sample, uint64_t seed) {
  const uint64_t x = Hash(static_cast<uint64_t>(sample) + (seed << 40));
  // Each 32-bit half becomes a value in [0, 1). Their sum minus 1 has variance 1/6, which is why
  // it is scaled by about √6.
  const double a = static_cast<double>(x & 0xffffffff) / 4294967296.0;
  const double b = static_cast<double>(x >> 32) / 4294967296.0;
  return (a + b - 1.0) * 2.449;  // about unit variance
}

constexpr double kBusyRms = 0.1 * 1.2247 * 0.9;  // three unit sines at 0.1, less the edges

}  // namespace

SyncTestPattern TestPattern(int32_t videoRate, int32_t videoScale, double lagSeconds) {
  SyncTestPattern pattern;
  pattern.videoRate = videoRate;
  pattern.videoScale = videoScale;
  const double fps = static_cast<double>(videoRate) / videoScale;
  // At 30000/1001 the rate is 29.97 fps, so ceil(224.78) gives 225 frames, and the flash at 0.5 s
  // lands on frame llround(14.985) = 15.
  pattern.frameCount = static_cast<int64_t>(std::ceil(7.5 * fps));
  for (double t : {0.5, 1.3, 1.9, 4.4, 4.9, 6.1, 6.5}) pattern.flashFrames.push_back(std::llround(t * fps));
  pattern.lagSeconds = lagSeconds;
  pattern.otherSound = {{2.85, 3.7}};
  return pattern;
}

std::string WritePatternClip(const std::string& pathWithoutExtension, const SyncTestPattern& pattern,
                             const ClipFormat& format) {
  GeneratedClip clip = PatternClip(pattern, 160, 90);
  clip.path = pathWithoutExtension + format.extension;
  clip.videoEncoder = format.videoEncoder;
  clip.audioEncoder = format.audioEncoder;
  std::string error;
  EXPECT_TRUE(WriteGeneratedClip(clip, error)) << error;
  return clip.path;
}

std::string WriteLaggingClip(const std::string& pathWithoutExtension, SoundKind sound, double seconds,
                             double lagSeconds, double noiseDb, const ClipFormat& format) {
  SyncTestPattern still;  // a steady picture: no flashes
  GeneratedClip clip;
  clip.path = pathWithoutExtension + format.extension;
  clip.videoEncoder = format.videoEncoder;
  clip.audioEncoder = format.audioEncoder;
  clip.width = 160;
  clip.height = 90;
  clip.frameCount = static_cast<int64_t>(std::ceil(seconds * 30000 / 1001));
  clip.soundLength = static_cast<int64_t>(seconds * clip.sampleRate);
  // Both lambdas capture locals by reference, so they are valid only during the WriteGeneratedClip
  // call below.
  clip.drawPicture = [&](int64_t frame, uint8_t* luma, int32_t stride) {
    DrawPatternPicture(still, frame, luma, clip.width, clip.height, stride);
  };
  // At -30 dB, noise is about 0.1102 × 0.0316 ≈ 0.0035.
  const double noise = noiseDb == 0 ? 0 : kBusyRms * std::pow(10, noiseDb / 20);
  clip.makeSound = [&](int64_t first, int32_t count, float* out) {
    for (int32_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(first + i) / clip.sampleRate;
      out[i] = static_cast<float>(SoundAt(sound, t - lagSeconds) + noise * Noise(first + i, 7));
    }
  };
  std::string error;
  EXPECT_TRUE(WriteGeneratedClip(clip, error)) << error;
  return clip.path;
}

void WriteReferenceSound(const std::string& path, SoundKind sound, double seconds, int32_t rate) {
  AudioData audio;
  audio.sampleRate = rate;
  audio.channels = 1;
  audio.samples.resize(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    // As libsndfile turns a float into 16 bits.
    const float value = static_cast<float>(SoundAt(sound, static_cast<double>(i) / rate));
    // The peak of SteadyTone, 0.2 × 32767, rounds to 6553. SoundAt stays within ±0.3, so nothing
    // leaves the 16-bit range.
    audio.samples[i] = static_cast<int16_t>(std::lrintf(value * 32767.0f));
  }
  WriteSoundFile(path, audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

void WriteDriftingSound(const std::string& path, SoundKind sound, double seconds, double lagSeconds, double ppm) {
  AudioData audio;
  audio.sampleRate = 48000;
  audio.channels = 1;
  audio.samples.resize(static_cast<size_t>(seconds * audio.sampleRate));
  const double rate = 1 + ppm * 1e-6;
  const double noise = kBusyRms * std::pow(10, -30 / 20.0);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    const double t = static_cast<double>(i) / audio.sampleRate;
    // With ppm = 100 the rate is 1.0001, so at t = 100 s with no lag the file plays the
    // reference's 99.99 s, about 10 ms late.
    const double value = SoundAt(sound, (t - lagSeconds) / rate) + noise * Noise(static_cast<int64_t>(i), 11);
    audio.samples[i] = static_cast<int16_t>(std::lrint(value * 32767.0));
  }
  WriteSoundFile(path, audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}
