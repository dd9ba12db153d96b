#pragma once
// Reproducible sound for the measuring tests: tone bursts that start at exact
// (fractional) times, noise, and other sound.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> Silence(double seconds, int32_t rate) {
  return std::vector<float>(static_cast<size_t>(std::lround(seconds * rate)), 0.0f);
}

// A tone that switches on at `start` seconds (between samples, if need be) and lasts
// `seconds`: sample k holds amplitude * sin(2 pi hz (k / rate - start)) from the first
// sample at or after start.
inline void AddTone(std::vector<float>& sound, int32_t rate, double start, double seconds, double hz,
                    double amplitude) {
  const int64_t first = static_cast<int64_t>(std::ceil(start * rate));
  const int64_t end = static_cast<int64_t>(std::ceil((start + seconds) * rate));
  for (int64_t k = std::max<int64_t>(0, first); k < end && k < static_cast<int64_t>(sound.size()); ++k) {
    const double t = static_cast<double>(k) / rate - start;
    sound[static_cast<size_t>(k)] += static_cast<float>(amplitude * std::sin(2 * kPi * hz * t));
  }
}

// White noise of the given RMS over the whole sound, or over start .. start + seconds.
inline void AddNoise(std::vector<float>& sound, double rms, uint32_t seed, int64_t from = 0,
                     int64_t to = -1) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, rms);
  if (to < 0) to = static_cast<int64_t>(sound.size());
  for (int64_t k = from; k < to; ++k) sound[static_cast<size_t>(k)] += static_cast<float>(normal(random));
}

// Something like music: a few tones that change every 120 ms, with soft edges.
inline void AddMusic(std::vector<float>& sound, int32_t rate, double start, double seconds,
                     double amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pitch(150.0, 2000.0);
  const double note = 0.12;
  for (double t0 = start; t0 < start + seconds; t0 += note) {
    const double hz[3] = {pitch(random), pitch(random), pitch(random)};
    const int64_t first = static_cast<int64_t>(std::ceil(t0 * rate));
    const int64_t end = static_cast<int64_t>(std::ceil((t0 + note) * rate));
    for (int64_t k = std::max<int64_t>(0, first); k < end && k < static_cast<int64_t>(sound.size()); ++k) {
      const double t = static_cast<double>(k) / rate - t0;
      const double edge = std::min(1.0, std::min(t, note - t) / 0.01);
      double value = 0;
      for (double f : hz) value += std::sin(2 * kPi * f * t);
      sound[static_cast<size_t>(k)] += static_cast<float>(amplitude / 3 * edge * value);
    }
  }
}
