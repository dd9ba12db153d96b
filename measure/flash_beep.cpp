#include "measure/flash_beep.h"

#include <algorithm>
#include <cmath>

#include "measure/format.h"
#include "measure/median.h"

namespace {

constexpr double kTolerance = 0.005;  // seconds a pair may stray from the common lag
constexpr int32_t kMinimumPairs = 3;
// A beep is looked for only this far inside the sound: the onset finder needs some
// sound before an onset and a little after it.
constexpr double kSoundMargin = 0.05;

struct Proposal {
  double lag;
  int32_t flash;
};

std::string Ms(double seconds) { return FormatValue("%+.1f ms", seconds * 1000); }

// Every lag that an onset proposes for a flash, in ascending order.
std::vector<Proposal> Proposals(const std::vector<double>& flashes, const std::vector<double>& onsets,
                                double search) {
  std::vector<Proposal> proposals;
  for (size_t i = 0; i < flashes.size(); ++i) {
    const auto from = std::lower_bound(onsets.begin(), onsets.end(), flashes[i] - search);
    for (auto onset = from; onset != onsets.end() && *onset <= flashes[i] + search; ++onset) {
      proposals.push_back({*onset - flashes[i], static_cast<int32_t>(i)});
    }
  }
  std::sort(proposals.begin(), proposals.end(),
            [](const Proposal& a, const Proposal& b) { return a.lag < b.lag; });
  return proposals;
}

// The most proposals that fit in a span of two tolerances, and their median lag;
// proposals within `away` of `avoid` are not counted.
struct Cluster {
  int32_t count = 0;
  double lag = 0;
};

Cluster DensestCluster(const std::vector<Proposal>& proposals, double avoid, double away) {
  Cluster best;
  size_t end = 0;
  for (size_t begin = 0; begin < proposals.size(); ++begin) {
    end = std::max(end, begin);
    while (end < proposals.size() && proposals[end].lag <= proposals[begin].lag + 2 * kTolerance) ++end;
    std::vector<double> lags;
    for (size_t i = begin; i < end; ++i) {
      if (std::fabs(proposals[i].lag - avoid) > away) lags.push_back(proposals[i].lag);
    }
    if (static_cast<int32_t>(lags.size()) > best.count) {
      best.count = static_cast<int32_t>(lags.size());
      best.lag = Median(lags);
    }
  }
  return best;
}

// Pairs each flash whose beep lies inside the sound at `lag` with the onset nearest
// to flash + lag, when that lies within the tolerance.
void PairAt(double lag, const std::vector<double>& flashes, const std::vector<double>& onsets,
            double soundSeconds, FlashBeepAlignment& alignment) {
  alignment.pairs.clear();
  alignment.expected = 0;
  for (double flash : flashes) {
    const double beep = flash + lag;
    if (beep < kSoundMargin || beep > soundSeconds - kSoundMargin) continue;
    ++alignment.expected;
    const auto after = std::lower_bound(onsets.begin(), onsets.end(), beep);
    double nearest = 1e300;
    if (after != onsets.end()) nearest = *after;
    if (after != onsets.begin() && beep - *(after - 1) < std::fabs(nearest - beep)) nearest = *(after - 1);
    if (std::fabs(nearest - beep) <= kTolerance) alignment.pairs.push_back({flash, nearest});
  }
}

std::vector<double> PairLags(const FlashBeepAlignment& alignment) {
  std::vector<double> lags;
  for (const FlashBeepPair& pair : alignment.pairs) lags.push_back(pair.onset - pair.flash);
  return lags;
}

// The population standard deviation, of at least one value.
double StandardDeviation(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double value : values) squares += (value - mean) * (value - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

// Pairs at `lag`, then settles the lag on the pairs' median and pairs again.
void SettleAt(double lag, const std::vector<double>& flashes, const std::vector<double>& onsets,
              double soundSeconds, FlashBeepAlignment& alignment) {
  PairAt(lag, flashes, onsets, soundSeconds, alignment);
  if (!alignment.pairs.empty()) lag = Median(PairLags(alignment));
  PairAt(lag, flashes, onsets, soundSeconds, alignment);
  alignment.lag = alignment.pairs.empty() ? lag : Median(PairLags(alignment));
}

// The steady interval between the flashes, or 0 if they are not evenly spaced.
double SteadyInterval(const std::vector<double>& flashes) {
  if (flashes.size() < static_cast<size_t>(kMinimumPairs)) return 0;
  std::vector<double> intervals;
  for (size_t i = 1; i < flashes.size(); ++i) intervals.push_back(flashes[i] - flashes[i - 1]);
  const double interval = Median(intervals);
  for (double value : intervals) {
    if (std::fabs(value - interval) > kTolerance) return 0;
  }
  return interval;
}

}  // namespace

FlashBeepAlignment AlignFlashesAndBeeps(const std::vector<double>& flashes,
                                        const std::vector<double>& onsets, double soundSeconds,
                                        double searchSeconds) {
  FlashBeepAlignment alignment;
  if (flashes.empty()) {
    alignment.failure = "no flashes";
    return alignment;
  }
  if (onsets.empty()) {
    alignment.failure = "flashes but no beeps: the sound has no onset";
    return alignment;
  }
  const std::vector<Proposal> proposals = Proposals(flashes, onsets, searchSeconds);
  const Cluster best = DensestCluster(proposals, 0, -1);
  SettleAt(best.lag, flashes, onsets, soundSeconds, alignment);

  alignment.period = SteadyInterval(flashes);
  if (alignment.period > 0) {
    // Lags a whole interval apart fit alike: take the one of smallest magnitude.
    const double nearest = alignment.lag - alignment.period * std::round(alignment.lag / alignment.period);
    FlashBeepAlignment shifted;
    SettleAt(nearest, flashes, onsets, soundSeconds, shifted);
    if (static_cast<int32_t>(shifted.pairs.size()) >= kMinimumPairs) {
      shifted.period = alignment.period;
      alignment = shifted;
    }
  }

  const int32_t agreeing = static_cast<int32_t>(alignment.pairs.size());
  if (agreeing < kMinimumPairs || 2 * agreeing < alignment.expected) {
    alignment.failure = "too few events agree: " + std::to_string(agreeing) + " of " +
                        std::to_string(flashes.size()) + " flashes have a beep at one lag (" +
                        std::to_string(onsets.size()) + " onsets in the sound; at least " +
                        std::to_string(kMinimumPairs) + " must agree)";
    return alignment;
  }
  if (alignment.period == 0) {
    const Cluster rival = DensestCluster(proposals, alignment.lag, 2 * kTolerance);
    if (rival.count >= agreeing) {
      alignment.failure = "the beeps fit the flashes as well at " + Ms(rival.lag) + " as at " +
                          Ms(alignment.lag);
      return alignment;
    }
  }

  alignment.spread = StandardDeviation(PairLags(alignment));
  const double spreadMs = alignment.spread * 1000;
  alignment.confidence = static_cast<double>(agreeing) / alignment.expected *
                         std::exp(-spreadMs * spreadMs / 2);
  alignment.found = true;
  return alignment;
}
