#include "measure/onsets.h"

#include <algorithm>
#include <cmath>

#include "measure/median.h"

namespace {

constexpr int32_t kBackgroundBlocks = 40;  // the stretch before a rise it is compared with
constexpr int32_t kGapBlocks = 2;          // between that stretch and the rise
constexpr int32_t kRiseBlocks = 5;         // the stretch that must rise
constexpr int32_t kLevelBlocks = 15;       // where the level after the onset is taken
constexpr int32_t kSpacingBlocks = 20;     // the least distance between two onsets
constexpr double kRiseRatio = 10.0;        // 10 dB
constexpr double kFloorPower = 1e-7;       // -70 dBFS
// The switch-on threshold, as a share of the peak of a tone with the power after the
// onset (-14 dB): above what a codec smears before an onset.
constexpr double kSwitchOnShare = 0.2;

}  // namespace

OnsetFinder::OnsetFinder(int32_t sampleRate)
    : blockLength_(std::max<int32_t>(1, static_cast<int32_t>(std::lround(sampleRate * 0.001)))),
      window_(2 * blockLength_),
      quiet_(std::max<int32_t>(1, static_cast<int32_t>(std::lround(sampleRate * 0.0005)))),
      nextBlock_(kBackgroundBlocks + kGapBlocks) {}

void OnsetFinder::Add(const float* samples, int64_t count) {
  buffer_.insert(buffer_.end(), samples, samples + count);
  // Blocks whose samples are all here.
  const int64_t completeBlocks = length() / blockLength_;
  for (int64_t block = blocksStart_ + static_cast<int64_t>(blockEnergy_.size());
       block < completeBlocks; ++block) {
    double sum = 0;
    for (int64_t i = block * blockLength_; i < (block + 1) * blockLength_; ++i) {
      sum += Sample(i) * Sample(i);
    }
    blockEnergy_.push_back(sum / blockLength_);
  }
  ScanReadyBlocks();
  Trim();
}

double OnsetFinder::BackgroundPower(int64_t block) const {
  const auto end = blockEnergy_.begin() + (block - kGapBlocks - blocksStart_);
  return Median(std::vector<double>(end - kBackgroundBlocks, end));
}

bool OnsetFinder::Rises(int64_t block, double& background, double& after) const {
  after = 0;
  for (int64_t b = block; b < block + kRiseBlocks; ++b) after += BlockEnergy(b);
  after /= kRiseBlocks;
  if (after < kFloorPower) return false;
  background = BackgroundPower(block);
  return after >= kRiseRatio * background;
}

bool OnsetFinder::Place(int64_t block, double background, Onset& onset) const {
  double power = 0;  // just after the onset
  for (int64_t b = block; b < block + kLevelBlocks; ++b) power = std::max(power, BlockEnergy(b));
  const double middle = (background + power) / 2;

  // Where the centred average first reaches the midpoint.
  const int64_t half = window_ / 2;
  const int64_t first = (block - kGapBlocks) * blockLength_;
  const int64_t last = (block + kLevelBlocks) * blockLength_;
  double sum = 0;
  for (int64_t i = first - half; i < first + half; ++i) sum += Sample(i) * Sample(i);
  int64_t midpoint = -1;
  for (int64_t n = first + 1; n <= last && midpoint < 0; ++n) {
    sum += Sample(n + half - 1) * Sample(n + half - 1) - Sample(n - half - 1) * Sample(n - half - 1);
    if (sum / window_ >= middle) midpoint = n;
  }
  if (midpoint < 0) return false;
  onset.power = power;

  // The sample where the sound switches on: the last one near the midpoint that
  // reaches the threshold after a quiet stretch.
  const double threshold = std::max(4 * std::sqrt(background), kSwitchOnShare * std::sqrt(2 * power));
  int64_t switchOn = -1;
  int64_t quietRun = 0;
  for (int64_t n = midpoint - window_ - quiet_; n <= midpoint + window_; ++n) {
    if (std::fabs(Sample(n)) < threshold) {
      ++quietRun;
      continue;
    }
    if (quietRun >= quiet_ && n >= midpoint - window_) switchOn = n;
    quietRun = 0;
  }
  if (switchOn < 0) {
    onset.sample = static_cast<double>(midpoint);
    return true;
  }
  // A tone that starts near a zero crossing reaches the threshold a few samples late:
  // follow its rise back while it keeps its sign and shrinks, for at most the quiet
  // stretch.
  for (int64_t back = 0; back < quiet_; ++back) {
    const double here = Sample(switchOn), before = Sample(switchOn - 1);
    if (before * here <= 0 || std::fabs(before) >= std::fabs(here)) break;
    --switchOn;
  }
  // The sound came on between the sample before and this one.
  onset.sample = static_cast<double>(switchOn) - 0.5;
  return true;
}

void OnsetFinder::ScanReadyBlocks() {
  const int64_t blocksKnown = blocksStart_ + static_cast<int64_t>(blockEnergy_.size());
  // A block can be tested once the blocks after it that the test and the placing read
  // are known, and the samples that the placing reads.
  while (nextBlock_ + kLevelBlocks <= blocksKnown &&
         (nextBlock_ + kLevelBlocks) * blockLength_ + window_ + 1 <= length()) {
    double background = 0, after = 0;
    const bool rises = Rises(nextBlock_, background, after);
    const bool fresh = !previousRose_ && nextBlock_ - lastOnsetBlock_ >= kSpacingBlocks;
    const bool louder = nextBlock_ - lastOnsetBlock_ < kSpacingBlocks && after >= kRiseRatio * lastOnsetPower_;
    if (rises && (fresh || louder)) {
      Onset onset;
      if (Place(nextBlock_, background, onset)) {
        onsets_.push_back(onset);
        lastOnsetBlock_ = nextBlock_;
        lastOnsetPower_ = onset.power;
      }
    }
    previousRose_ = rises;
    ++nextBlock_;
  }
}

void OnsetFinder::Trim() {
  // Keep what the next tests look back at: the background stretch, and the samples
  // the placing reads before the block. Nothing beyond what is held: at a high sample
  // rate the first block tested lies past the end of a short sound.
  const int64_t keepBlocksFrom = std::min(nextBlock_ - kGapBlocks - kBackgroundBlocks,
                                          blocksStart_ + static_cast<int64_t>(blockEnergy_.size()));
  const int64_t keepSamplesFrom =
      std::min((nextBlock_ - kGapBlocks) * blockLength_ - window_ - quiet_ - 1, length());
  if (keepBlocksFrom - blocksStart_ > 4096) {
    blockEnergy_.erase(blockEnergy_.begin(), blockEnergy_.begin() + (keepBlocksFrom - blocksStart_));
    blocksStart_ = keepBlocksFrom;
  }
  if (keepSamplesFrom - bufferStart_ > (1 << 18)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + (keepSamplesFrom - bufferStart_));
    bufferStart_ = keepSamplesFrom;
  }
}
