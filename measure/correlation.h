#pragma once
// How much later one recording's sound comes than another's: the cross-correlation
// of the two over their overlap, for every lag within a search range, computed with
// an FFT in blocks as the two streams are fed, so memory depends on the search range
// and not on the lengths.
//
// The peak is found on the phase-transform weighted correlation (the cross-spectrum
// divided by its magnitude before the inverse transform, but by no less than 1 % of
// the average magnitude), whose peak is narrow whatever the sound's colour, and placed
// below a sample by a parabola through it and its two neighbours. Its prominence is
// its height over the highest value elsewhere, more than 1 ms from it. The plain
// correlation, divided by the energies of the two over their overlap at each lag, says
// how alike they are there (the coefficient, -1 to 1).
//
// Over time: each block of the reference (5 to 25 s, longer for a wider search) is
// also correlated alone, and where its peak stands out, gives the lag at that time.
// Clocks that run at slightly different rates make these lags lie on a sloping line,
// fitted robustly (measure/drift.h) when at least three windows lie on it; then the
// lag given is the line's at the middle of the overlap, which holds also where the
// drift smears the whole correlation's peak.
//
// No answer rather than a wrong one: a coefficient below 0.1 at the peak means the two
// share no sound; a prominence below 1.5 means no peak stands out; unless the windows'
// lags lie on a line.


#include <cstdint>
#include <string>
#include <vector>

#include "measure/drift.h"
#include "measure/fft.h"

struct CorrelationPeak {
  bool found = false;
  std::string failure;    // when not found: what is wrong, in a few words
  double lag = 0;         // samples the clip's sound comes after the reference's; below a sample
  double coefficient = 0; // the normalized plain correlation at the nearest whole-sample lag
  double prominence = 0;  // the peak's height over the highest value elsewhere
  double confidence = 0;  // 1 - 1 / prominence^2, from 0 to 1
  double rivalLag = 0;    // samples: where the highest value elsewhere lies
  bool ambiguous = false; // not found because the rival is nearly as high as the peak
  bool inverted = false;  // the clip's sound is the reference's upside down
  int64_t searchSamples = 0;
  // The normalized plain correlation at every whole-sample lag from -searchSamples to
  // +searchSamples (index = lag + searchSamples).
  std::vector<double> coefficients;
  // The lag over time: one point per window whose peak stands out (seconds on the
  // reference's clock, seconds), and the line through them, when it was fitted.
  std::vector<LagPoint> lagOverTime;
  DriftFit drift;
  double overlapSeconds = 0;  // how long the two overlap: the middle is at half of it
};

class CrossCorrelator {
 public:
  // sampleRate: both streams', in Hz; searchSamples: the largest lag magnitude looked
  // at, in samples, at least 1.
  CrossCorrelator(int32_t sampleRate, int64_t searchSamples);
  ~CrossCorrelator();
  CrossCorrelator(const CrossCorrelator&) = delete;
  CrossCorrelator& operator=(const CrossCorrelator&) = delete;

  // Both at one sample rate, mono, full scale 1. Feed the stream that
  // WantsReference() names next, so that neither has to be held for long.
  void AddReference(const float* samples, int64_t count);
  void AddClip(const float* samples, int64_t count);
  void EndReference();
  void EndClip();
  bool WantsReference() const;
  // Nothing more of either stream can change the result: one has ended and the blocks
  // have passed its end. What is fed after that is not kept.
  bool Saturated() const;

  // After both have ended.
  CorrelationPeak Finish();

 private:
  int64_t ReferenceLength() const { return referenceStart_ + static_cast<int64_t>(reference_.size()); }
  int64_t ClipLength() const { return clipStart_ + static_cast<int64_t>(clip_.size()); }
  void ProcessReadyBlocks();
  void ProcessBlock();
  // The lag of the block just processed alone, when its peak stands out.
  void AddWindowLag(int64_t start, int64_t referenceCount);
  // The line through the windows' lags; the lag becomes its at the middle.
  void FitDrift(CorrelationPeak& peak) const;
  // The plain correlation divided, lag by lag, by the two energies over the overlap.
  std::vector<double> Coefficients(const std::vector<double>& plain) const;

  int32_t sampleRate_;
  int64_t search_;  // S: lags -S..S
  int64_t size_;    // N: transform length, a power of two, at least 4 S
  int64_t block_;   // B = N - 2 S: reference samples per block
  std::vector<float> reference_;
  int64_t referenceStart_ = 0;  // sample index of reference_[0]
  bool referenceEnded_ = false;
  std::vector<float> clip_;
  int64_t clipStart_ = 0;
  bool clipEnded_ = false;
  int64_t nextBlock_ = 0;

  double* referenceTime_;  // N real values
  double* clipTime_;
  FftBin* referenceSpectrum_;  // N / 2 + 1 bins
  FftBin* clipSpectrum_;
  FftBin* crossSpectrum_;      // sum over the blocks of conj(reference) * clip
  FftBin* blockSpectrum_;      // conj(reference) * clip for the current block
  std::vector<LagPoint> windowLags_;
  std::vector<double> windowConfidences_;
  FftPlan referencePlan_;
  FftPlan clipPlan_;
  std::vector<double> clipPrefix_;       // running sums of clipTime_ squared, N + 1
  std::vector<double> referencePrefix_;  // of referenceTime_ squared, B + 1
  std::vector<double> referenceEnergy_;  // per lag: the reference's energy over the overlap
  std::vector<double> clipEnergy_;       // per lag: the clip's energy over the overlap
};
