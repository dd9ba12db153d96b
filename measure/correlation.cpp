#include "measure/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "measure/format.h"
#include "measure/median.h"

namespace {

constexpr double kMinimumProminence = 1.5;
// Below this coefficient at the peak, the two share no sound worth the name: less than
// about 1 % of the clip's power there is the reference's.
constexpr double kSharedCoefficient = 0.1;
// The weighting divides each bin by its magnitude, but by no less than this share of
// the average magnitude.
constexpr double kWeightFloor = 0.01;

int64_t TransformLength(int64_t search) {
  int64_t size = 1 << 16;
  while (size < 4 * search) size *= 2;
  return size;
}

std::string Ms(double samples, double perMs) { return FormatValue("%+.1f", samples / perMs); }

}  // namespace

CrossCorrelator::CrossCorrelator(int32_t sampleRate, int64_t searchSamples)
    : sampleRate_(sampleRate),
      search_(std::max<int64_t>(1, searchSamples)),
      size_(TransformLength(search_)),
      block_(size_ - 2 * search_),
      clipPrefix_(static_cast<size_t>(size_) + 1),
      referencePrefix_(static_cast<size_t>(block_) + 1),
      referenceEnergy_(static_cast<size_t>(2 * search_ + 1)),
      clipEnergy_(static_cast<size_t>(2 * search_ + 1)) {
  const size_t bins = static_cast<size_t>(size_ / 2 + 1);
  referenceTime_ = FftAllocReal(static_cast<size_t>(size_));
  clipTime_ = FftAllocReal(static_cast<size_t>(size_));
  referenceSpectrum_ = FftAllocBins(bins);
  clipSpectrum_ = FftAllocBins(bins);
  crossSpectrum_ = FftAllocBins(bins);
  blockSpectrum_ = FftAllocBins(bins);
  std::memset(crossSpectrum_, 0, bins * sizeof(FftBin));
  const int n = static_cast<int>(size_);
  referencePlan_ = FftPlanForward(n, referenceTime_, referenceSpectrum_);
  clipPlan_ = FftPlanForward(n, clipTime_, clipSpectrum_);
}

CrossCorrelator::~CrossCorrelator() {
  FftDestroy(referencePlan_);
  FftDestroy(clipPlan_);
  FftFree(referenceTime_);
  FftFree(clipTime_);
  FftFree(referenceSpectrum_);
  FftFree(clipSpectrum_);
  FftFree(crossSpectrum_);
  FftFree(blockSpectrum_);
}

void CrossCorrelator::AddReference(const float* samples, int64_t count) {
  if (Saturated()) return;
  reference_.insert(reference_.end(), samples, samples + count);
  ProcessReadyBlocks();
}

void CrossCorrelator::AddClip(const float* samples, int64_t count) {
  if (Saturated()) return;
  clip_.insert(clip_.end(), samples, samples + count);
  ProcessReadyBlocks();
}

void CrossCorrelator::EndReference() {
  referenceEnded_ = true;
  ProcessReadyBlocks();
}

void CrossCorrelator::EndClip() {
  clipEnded_ = true;
  ProcessReadyBlocks();
}

bool CrossCorrelator::WantsReference() const {
  return !referenceEnded_ && ReferenceLength() < (nextBlock_ + 1) * block_;
}

namespace {

// Drops the samples before `before` from a stream's buffer, which starts at `start`.
void Drop(std::vector<float>& buffer, int64_t& start, int64_t before) {
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(buffer.size()), before - start);
  if (count <= 0) return;
  buffer.erase(buffer.begin(), buffer.begin() + count);
  start += count;
}

}  // namespace

bool CrossCorrelator::Saturated() const {
  // Nothing more can overlap once the reference is used up, or the clip ends before
  // the next block's reach.
  const int64_t start = nextBlock_ * block_;
  return (referenceEnded_ && start >= ReferenceLength()) || (clipEnded_ && start - search_ >= ClipLength());
}

void CrossCorrelator::ProcessReadyBlocks() {
  while (!Saturated()) {
    const int64_t start = nextBlock_ * block_;
    const bool referenceReady = referenceEnded_ || ReferenceLength() >= start + block_;
    const bool clipReady = clipEnded_ || ClipLength() >= start + block_ + search_;
    if (!referenceReady || !clipReady) return;
    ProcessBlock();
    ++nextBlock_;
    // What later blocks no longer read.
    Drop(reference_, referenceStart_, nextBlock_ * block_);
    Drop(clip_, clipStart_, std::max<int64_t>(0, nextBlock_ * block_ - search_));
  }
}

// One block of the reference, samples start .. start + B - 1, against the clip from
// start - S to start + B + S - 1; the product of their transforms holds, without
// wrapping, the correlation at every lag -S..S.
void CrossCorrelator::ProcessBlock() {
  const int64_t start = nextBlock_ * block_;
  const int64_t referenceCount = std::min(block_, ReferenceLength() - start);
  for (int64_t m = 0; m < size_; ++m) {
    referenceTime_[m] = m < referenceCount ? reference_[start + m - referenceStart_] : 0.0;
  }
  // The clip samples that exist lie at segment positions clipFrom .. clipTo - 1.
  const int64_t segmentStart = start - search_;
  const int64_t clipFrom = std::max<int64_t>(0, -segmentStart);
  const int64_t clipTo = std::min<int64_t>(size_, ClipLength() - segmentStart);
  for (int64_t j = 0; j < size_; ++j) {
    clipTime_[j] = j >= clipFrom && j < clipTo ? clip_[segmentStart + j - clipStart_] : 0.0;
  }

  referencePrefix_[0] = 0;
  for (int64_t m = 0; m < block_; ++m) {
    referencePrefix_[m + 1] = referencePrefix_[m] + referenceTime_[m] * referenceTime_[m];
  }
  clipPrefix_[0] = 0;
  for (int64_t j = 0; j < size_; ++j) clipPrefix_[j + 1] = clipPrefix_[j] + clipTime_[j] * clipTime_[j];
  // At lag L (index i = L + S) reference sample m meets segment position m + i.
  for (int64_t i = 0; i <= 2 * search_; ++i) {
    clipEnergy_[i] += clipPrefix_[i + referenceCount] - clipPrefix_[i];
    const int64_t from = std::max<int64_t>(0, clipFrom - i);
    const int64_t to = std::min<int64_t>(referenceCount, clipTo - i);
    if (to > from) referenceEnergy_[i] += referencePrefix_[to] - referencePrefix_[from];
  }

  FftExecute(referencePlan_);
  FftExecute(clipPlan_);
  for (int64_t k = 0; k <= size_ / 2; ++k) {
    const double a = referenceSpectrum_[k][0], b = -referenceSpectrum_[k][1];  // conjugate
    const double c = clipSpectrum_[k][0], d = clipSpectrum_[k][1];
    blockSpectrum_[k][0] = a * c - b * d;
    blockSpectrum_[k][1] = a * d + b * c;
    crossSpectrum_[k][0] += blockSpectrum_[k][0];
    crossSpectrum_[k][1] += blockSpectrum_[k][1];
  }
  AddWindowLag(start, referenceCount);
}

namespace {

// The correlation at every lag -S..S (index lag + S), from the cross-spectrum summed
// over the blocks: weighted, to find the peak, and plain, for the coefficients.
struct Curves {
  std::vector<double> weighted;
  std::vector<double> plain;
  bool silent = false;  // the cross-spectrum is zero: one of the two is silent where they overlap
};

Curves InverseTransforms(const FftBin* cross, int64_t size, int64_t lags, bool plainToo = true) {
  const int64_t bins = size / 2 + 1;
  Curves curves;
  curves.weighted.resize(static_cast<size_t>(lags));
  if (plainToo) curves.plain.resize(static_cast<size_t>(lags));
  double largest = 0;
  double total = 0;
  for (int64_t k = 0; k < bins; ++k) {
    const double magnitude = std::hypot(cross[k][0], cross[k][1]);
    largest = std::max(largest, magnitude);
    total += magnitude;
  }
  curves.silent = largest == 0;
  // Bins far below the average count for less than full ones: they hold little more
  // than rounding and leakage, whose phases say nothing.
  const double floor = kWeightFloor * total / static_cast<double>(bins) + 1e-300;

  FftBin* spectrum = FftAllocBins(static_cast<size_t>(bins));
  double* time = FftAllocReal(static_cast<size_t>(size));
  FftPlan inverse = FftPlanInverse(size, spectrum, time);
  for (std::vector<double>* curve : {&curves.weighted, &curves.plain}) {
    const bool weighted = curve == &curves.weighted;
    if (!weighted && !plainToo) continue;
    for (int64_t k = 0; k < bins; ++k) {
      // The weighting leaves out the constant part.
      const double scale = !weighted ? 1.0 / static_cast<double>(size)
                           : k == 0  ? 0.0
                                     : 1.0 / std::max(std::hypot(cross[k][0], cross[k][1]), floor);
      spectrum[k][0] = cross[k][0] * scale;
      spectrum[k][1] = cross[k][1] * scale;
    }
    FftExecute(inverse);
    std::copy(time, time + lags, curve->begin());
  }
  FftDestroy(inverse);
  FftFree(spectrum);
  FftFree(time);
  return curves;
}

// The index of the largest magnitude, the first of equals; indices within `lobe` of
// `around` are left out when around >= 0. -1 when none is left.
int64_t Strongest(const std::vector<double>& curve, int64_t around = -1, int64_t lobe = 0) {
  int64_t strongest = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(curve.size()); ++i) {
    if (around >= 0 && std::llabs(i - around) <= lobe) continue;
    if (strongest < 0 || std::fabs(curve[i]) > std::fabs(curve[strongest])) strongest = i;
  }
  return strongest;
}

// Where the peak at `best` lies below a sample, from -0.5 to 0.5: the vertex of the
// parabola through its magnitude and its two neighbours'.
double SubSampleOffset(const std::vector<double>& curve, int64_t best) {
  if (best == 0 || best + 1 == static_cast<int64_t>(curve.size())) return 0;
  const double before = std::fabs(curve[best - 1]), here = std::fabs(curve[best]), after = std::fabs(curve[best + 1]);
  const double bend = before - 2 * here + after;
  return bend < 0 ? 0.5 * (before - after) / bend : 0;
}

// The lags that a window's peak must stand out from, and by how much.
int64_t Lobe(int32_t sampleRate) { return std::max<int64_t>(1, std::lround(sampleRate * 0.001)); }

double Prominence(const std::vector<double>& weighted, int64_t best, int64_t lobe) {
  const int64_t rival = Strongest(weighted, best, lobe);
  return rival < 0 || weighted[rival] == 0 ? 1e9 : std::fabs(weighted[best]) / std::fabs(weighted[rival]);
}

// A window shorter than this share of a block says too little to count.
constexpr double kLeastWindowShare = 0.5;
// Windows farther than this from the line through the others are left out of it.
constexpr double kWindowTolerance = 0.001;  // seconds

}  // namespace

void CrossCorrelator::AddWindowLag(int64_t start, int64_t referenceCount) {
  if (static_cast<double>(referenceCount) < kLeastWindowShare * static_cast<double>(block_)) return;
  const int64_t lags = 2 * search_ + 1;
  const Curves curves = InverseTransforms(blockSpectrum_, size_, lags, false);
  if (curves.silent) return;
  const int64_t best = Strongest(curves.weighted);
  const int64_t lobe = Lobe(sampleRate_);
  if (best < lobe || best > lags - 1 - lobe) return;
  const double prominence = Prominence(curves.weighted, best, lobe);
  if (prominence < kMinimumProminence) return;
  const double lag = static_cast<double>(best - search_) + SubSampleOffset(curves.weighted, best);
  const double middle = static_cast<double>(start) + static_cast<double>(referenceCount) / 2;
  windowLags_.push_back({middle / sampleRate_, lag / sampleRate_});
  windowConfidences_.push_back(1 - 1 / (prominence * prominence));
}

void CrossCorrelator::FitDrift(CorrelationPeak& peak) const {
  peak.lagOverTime = windowLags_;
  peak.overlapSeconds = static_cast<double>(std::min(ReferenceLength(), ClipLength())) / sampleRate_;
  peak.drift = FitLagOverTime(windowLags_, kWindowTolerance, 3);
  if (!peak.drift.fitted) return;
  std::vector<double> confidences;
  for (size_t i = 0; i < windowLags_.size(); ++i) {
    const LagPoint& point = windowLags_[i];
    if (std::fabs(point.lag - peak.drift.LagAt(point.time)) <= kWindowTolerance) confidences.push_back(windowConfidences_[i]);
  }
  peak.lag = peak.drift.LagAt(peak.overlapSeconds / 2) * sampleRate_;
  peak.confidence = Median(confidences) * static_cast<double>(peak.drift.inliers) / static_cast<double>(windowLags_.size());
}

std::vector<double> CrossCorrelator::Coefficients(const std::vector<double>& plain) const {
  std::vector<double> coefficients(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const double energy = referenceEnergy_[i] * clipEnergy_[i];
    coefficients[i] = energy > 0 ? plain[i] / std::sqrt(energy) : 0.0;
  }
  return coefficients;
}

CorrelationPeak CrossCorrelator::Finish() {
  referenceEnded_ = clipEnded_ = true;
  ProcessReadyBlocks();

  CorrelationPeak peak;
  peak.searchSamples = search_;
  const int64_t lags = 2 * search_ + 1;
  const Curves curves = InverseTransforms(crossSpectrum_, size_, lags);
  const std::vector<double>& weighted = curves.weighted;
  peak.coefficients = Coefficients(curves.plain);

  const int64_t best = Strongest(weighted);
  FitDrift(peak);
  if (curves.silent || weighted[best] == 0) {
    peak.failure = "the reference shares no sound with the clip: one of them is silent where they overlap";
    return peak;
  }
  // The peak's own lobe: 1 ms either side.
  const int64_t lobe = Lobe(sampleRate_);
  const int64_t rival = Strongest(weighted, best, lobe);
  peak.prominence = Prominence(weighted, best, lobe);
  if (rival >= 0) peak.rivalLag = static_cast<double>(rival - search_);
  peak.coefficient = peak.coefficients[best];
  peak.inverted = weighted[best] < 0;
  if (peak.drift.fitted) {
    // The windows' line: its lag at the middle, and how sure the windows are of it.
    peak.found = true;
    return peak;
  }
  peak.lag = static_cast<double>(best - search_) + SubSampleOffset(weighted, best);
  peak.confidence = std::max(0.0, 1 - 1 / (peak.prominence * peak.prominence));

  const double perMs = sampleRate_ * 0.001;
  const std::string range = FormatValue("±%.0f ms", static_cast<double>(search_) / perMs);
  if (std::fabs(peak.coefficient) < kSharedCoefficient) {
    peak.failure = "the reference shares no sound with the clip: no lag within " + range +
                   " makes them alike (" + FormatValue("%.2f", std::fabs(peak.coefficient)) +
                   " at the best; --search-ms widens the search)";
  } else if (peak.prominence < kMinimumProminence) {
    peak.ambiguous = true;
    peak.failure = "no correlation peak stands out: the sound fits as well at " +
                   Ms(static_cast<double>(rival - search_), perMs) +
                   " ms as at " + Ms(peak.lag, perMs) + " ms (a sound that repeats?)";
  } else if (best < lobe || best > lags - 1 - lobe) {
    peak.failure = "the best match lies at the edge of the search range (" + range + "): widen it with --search-ms";
  } else {
    peak.found = true;
  }
  return peak;
}
