/*
 * Synthesises a sync-test clip from a SyncTestPattern: the luma picture of any frame and any run
 * of sound samples. Each is computed from the frame or sample index alone, so callers can make
 * them in any order and any chunk size. Flash frames, beep times and the sound's length all go
 * through PatternFrameTime, which puts frames on the picture's clock; beeps sit on that clock plus
 * lagSeconds. Each sample adds the noise floor, the chord stretches and any beeps sounding at its
 * time.
 */
#include "measure/sync_test_pattern.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Seven-segment digits: bit 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower
// left, 5 upper left, 6 middle.
constexpr uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// Clips the rectangle to the picture, so any part beyond an edge, including a negative x or y, is
// simply not drawn.
void FillRect(uint8_t* luma, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
              int32_t w, int32_t h, uint8_t value) {
  for (int32_t row = std::max(0, y); row < std::min(height, y + h); ++row) {
    for (int32_t column = std::max(0, x); column < std::min(width, x + w); ++column) {
      luma[static_cast<size_t>(row) * stride + column] = value;
    }
  }
}

void DrawDigit(uint8_t* luma, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
               int32_t size, int digit, uint8_t value) {
  // The stroke is a sixth of the size but at least one pixel, and the digit is half as wide as it
  // is tall: size 60 gives 10-pixel strokes in a 30 by 60 cell.
  const int32_t t = std::max(1, size / 6);  // stroke
  const int32_t w = size / 2;
  const uint8_t on = kSegments[digit];
  if (on & 0x01) FillRect(luma, stride, width, height, x, y, w, t, value);
  if (on & 0x02) FillRect(luma, stride, width, height, x + w - t, y, t, size / 2, value);
  if (on & 0x04) FillRect(luma, stride, width, height, x + w - t, y + size / 2, t, size / 2, value);
  if (on & 0x08) FillRect(luma, stride, width, height, x, y + size - t, w, t, value);
  if (on & 0x10) FillRect(luma, stride, width, height, x, y + size / 2, t, size / 2, value);
  if (on & 0x20) FillRect(luma, stride, width, height, x, y, t, size / 2, value);
  // The middle bar is centred on half the height by moving it up half a stroke.
  if (on & 0x40) FillRect(luma, stride, width, height, x, y + size / 2 - t / 2, w, t, value);
}

bool IsLit(const SyncTestPattern& pattern, int64_t frame) {
  for (int64_t flash : pattern.flashFrames) {
    // A flash lights its first frame and the flashLength - 1 frames after it: flash 30 with length
    // 2 lights frames 30 and 31.
    if (frame >= flash && frame < flash + pattern.flashLength) return true;
  }
  return false;
}

// A small reproducible generator for the noise floor: the same samples however the
// sound is asked for.
double NoiseAt(int64_t sample) {
  uint64_t x = static_cast<uint64_t>(sample) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  // Two uniform values make one roughly normal one (their sum, centred).
  const double a = static_cast<double>(x & 0xffffffff) / 4294967296.0;
  const double b = static_cast<double>(x >> 32) / 4294967296.0;
  return (a + b - 1.0) * 2.449;  // unit variance
}

// Changing chords: three tones per 0.15 s note, soft-edged, pitches from the note's number.
double OtherSoundAt(const SyncTestPattern& pattern, double t) {
  for (const SyncTestPattern::Stretch& stretch : pattern.otherSound) {
    if (t < stretch.start || t >= stretch.end) continue;
    const double note = 0.15;
    const double since = t - stretch.start;
    // The note's number and the time within it: 0.31 s into a stretch is note 2, 0.01 s in.
    const int64_t index = static_cast<int64_t>(since / note);
    const double within = since - static_cast<double>(index) * note;
    // Linear ramps of 20 ms at each note's ends, times ramps of 50 ms at the stretch's ends. In
    // the example above, the note ramp gives 0.01 / 0.02 = 0.5.
    const double edge = std::min(1.0, std::min(within, note - within) / 0.02) *
                        std::min(1.0, std::min(since, stretch.end - t) / 0.05);
    double value = 0;
    for (int voice = 0; voice < 3; ++voice) {
      // Semitones above 220 Hz, within two octaves: note 2 gives steps 2, 6 and 10 for its three
      // voices.
      const int step = static_cast<int>((index * 7 + voice * 4 + index * index * 3) % 24);
      value += std::sin(2 * kPi * 220.0 * std::pow(2.0, step / 12.0) * within);
    }
    // Dividing the three-voice sum by 3 keeps the peak within otherLevel; the first stretch that
    // contains t wins.
    return pattern.otherLevel / 3 * edge * value;
  }
  return 0;
}

}  // namespace

double PatternFrameTime(const SyncTestPattern& pattern, int64_t frame) {
  // With 30000 / 1001, frame 30 starts at 1.001 s.
  return static_cast<double>(frame) * pattern.videoScale / pattern.videoRate;
}

std::vector<double> PatternBeepTimes(const SyncTestPattern& pattern) {
  std::vector<double> times;
  for (int64_t flash : pattern.flashFrames) times.push_back(PatternFrameTime(pattern, flash) + pattern.lagSeconds);
  return times;
}

int64_t PatternSoundLength(const SyncTestPattern& pattern) {
  // Rounded down: the default 300 frames last 10.01 s, which is 480480 samples at 48000 Hz.
  return static_cast<int64_t>(std::floor(PatternFrameTime(pattern, pattern.frameCount) * pattern.sampleRate));
}

void DrawPatternPicture(const SyncTestPattern& pattern, int64_t frame, uint8_t* luma, int32_t width,
                        int32_t height, int32_t stride) {
  const bool lit = IsLit(pattern, frame);
  FillRect(luma, stride, width, height, 0, 0, width, height, lit ? 235 : 40);
  const uint8_t ink = lit ? 30 : 200;
  // The frame number, five digits, in the upper left.
  const int32_t size = height / 4;
  int64_t number = frame;
  // Place 4 is the rightmost position and is drawn first, with the lowest digit, so frames from
  // 100000 on show only their last five digits. Digits sit size * 2 / 3 apart, wider than their
  // size / 2 cells.
  for (int place = 4; place >= 0; --place) {
    DrawDigit(luma, stride, width, height, width / 16 + place * (size * 2 / 3), height / 8, size,
              static_cast<int>(number % 10), ink);
    number /= 10;
  }
  // A bar that crosses the picture once a second.
  const double second = std::fmod(PatternFrameTime(pattern, frame), 1.0);
  // The bar's left edge is the fraction of the current second times the width, so it sweeps left
  // to right once per second of picture time.
  FillRect(luma, stride, width, height, static_cast<int32_t>(second * width), height * 3 / 4, width / 40 + 1,
           height / 8, ink);
}

void MakePatternSound(const SyncTestPattern& pattern, int64_t first, int32_t count, float* out) {
  const std::vector<double> beeps = PatternBeepTimes(pattern);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t sample = first + i;
    const double t = static_cast<double>(sample) / pattern.sampleRate;
    // Each sample depends only on its own index and time, so splitting the sound into any chunks
    // gives the same samples.
    double value = pattern.noiseLevel * NoiseAt(sample) + OtherSoundAt(pattern, t);
    for (double beep : beeps) {
      // Overlapping beeps add together, and each beep's sine starts at zero phase at its own
      // start.
      if (t >= beep && t < beep + pattern.beepSeconds) {
        value += pattern.beepLevel * std::sin(2 * kPi * pattern.beepHz * (t - beep));
      }
    }
    out[i] = static_cast<float>(value);
  }
}
