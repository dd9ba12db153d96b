#pragma once
// Mono sound from one sample rate to another, as it streams (libswresample). Output
// sample k lies at time k / toRate on the input's clock: the filter's delay is taken
// out, so nothing moves in time.

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

class MonoResampler {
 public:
  MonoResampler(int32_t fromRate, int32_t toRate);
  ~MonoResampler();
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;

  // False when libswresample refuses the rates, or they lie more than 128 times apart
  // downwards.
  bool ok() const { return context_ != nullptr; }
  // Appends to out what the next `count` input samples give (full scale 1).
  void Convert(const float* samples, int64_t count, std::vector<float>& out);
  // Appends the rest, once the input has ended.
  void Flush(std::vector<float>& out) { Convert(nullptr, 0, out); }

 private:
  SwrContext* context_ = nullptr;
};
