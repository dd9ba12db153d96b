#include "measure/flash_beep.h"

#include <algorithm>
#include <cmath>

#include "measure/format.h"
#include "measure/median.h"

namespace {

constexpr double kTolerance = 0.005;  // seconds a pair may stray from the common lag
constexpr int32_t kMinimumPairs = 3;
// Other lags that enough flashes agree on, looked at beside the best.
constexpr size_t kMostRivals = 4;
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

Cluster DensestCluster(const std::vector<Proposal>& proposals, const std::vector<double>& avoid, double away) {
  Cluster best;
  size_t end = 0;
  for (size_t begin = 0; begin < proposals.size(); ++begin) {
    end = std::max(end, begin);
    while (end < proposals.size() && proposals[end].lag <= proposals[begin].lag + 2 * kTolerance) ++end;
    std::vector<double> lags;
    for (size_t i = begin; i < end; ++i) {
      bool avoided = false;
      for (double lag : avoid) avoided = avoided || std::fabs(proposals[i].lag - lag) <= away;
      if (!avoided) lags.push_back(proposals[i].lag);
    }
    if (static_cast<int32_t>(lags.size()) > best.count) {
      best.count = static_cast<int32_t>(lags.size());
      best.lag = Median(lags);
    }
  }
  return best;
}

// Pairs each flash whose beep lies inside the sound at the line's lag (for its time)
// with the onset nearest to flash + lag, when that lies within the tolerance.
void PairAlong(const DriftFit& line, const std::vector<double>& flashes, const std::vector<double>& onsets,
               double soundSeconds, FlashBeepAlignment& alignment) {
  alignment.pairs.clear();
  alignment.expected = 0;
  for (double flash : flashes) {
    const double beep = flash + line.LagAt(flash);
    if (beep < kSoundMargin || beep > soundSeconds - kSoundMargin) continue;
    ++alignment.expected;
    const auto after = std::lower_bound(onsets.begin(), onsets.end(), beep);
    double nearest = 1e300;
    if (after != onsets.end()) nearest = *after;
    if (after != onsets.begin() && beep - *(after - 1) < std::fabs(nearest - beep)) nearest = *(after - 1);
    if (std::fabs(nearest - beep) <= kTolerance) alignment.pairs.push_back({flash, nearest});
  }
}

void PairAt(double lag, const std::vector<double>& flashes, const std::vector<double>& onsets,
            double soundSeconds, FlashBeepAlignment& alignment) {
  DriftFit steady;
  steady.fitted = true;
  steady.intercept = lag;
  PairAlong(steady, flashes, onsets, soundSeconds, alignment);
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

// The line through the pairs' own lags over time, when there are enough pairs over
// long enough.
DriftFit DriftOf(const FlashBeepAlignment& alignment) {
  const std::vector<FlashBeepPair>& pairs = alignment.pairs;
  if (static_cast<int32_t>(pairs.size()) < kDriftPairs || pairs.back().flash - pairs.front().flash < kDriftSeconds) {
    return DriftFit{};
  }
  std::vector<LagPoint> points;
  for (const FlashBeepPair& pair : pairs) points.push_back({pair.flash, pair.onset - pair.flash});
  return FitLagOverTime(points, 0.001, kDriftPairs);
}

// Pairs at `lag`, then settles the lag on the pairs' median and pairs again. When the
// pairs' lags drift, a steady lag pairs only the flashes near the middle: pairs along
// the line through them instead, until no more flashes join.
void SettleAt(double lag, const std::vector<double>& flashes, const std::vector<double>& onsets,
              double soundSeconds, FlashBeepAlignment& alignment) {
  PairAt(lag, flashes, onsets, soundSeconds, alignment);
  if (!alignment.pairs.empty()) lag = Median(PairLags(alignment));
  PairAt(lag, flashes, onsets, soundSeconds, alignment);
  for (int round = 0; round < 4; ++round) {
    const DriftFit line = DriftOf(alignment);
    if (!line.fitted) break;
    FlashBeepAlignment along;
    PairAlong(line, flashes, onsets, soundSeconds, along);
    if (along.pairs.size() <= alignment.pairs.size()) break;
    alignment.pairs = along.pairs;
    alignment.expected = along.expected;
  }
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

// Enough events agree on the alignment's lag: at least kMinimumPairs (or
// `minimumPairs`), and at least half of those expected.
bool Viable(const FlashBeepAlignment& alignment, int32_t minimumPairs) {
  const int32_t agreeing = static_cast<int32_t>(alignment.pairs.size());
  return agreeing >= minimumPairs && 2 * agreeing >= alignment.expected && agreeing > 0;
}

// The share of expected events that have their sound at the alignment's lag, times
// exp(-(spread / 1 ms)^2 / 2); sets the spread.
double Fit(FlashBeepAlignment& alignment) {
  // About the line through them, when they drift.
  const DriftFit line = DriftOf(alignment);
  std::vector<double> lags = PairLags(alignment);
  if (line.fitted) {
    for (size_t i = 0; i < lags.size(); ++i) lags[i] -= line.LagAt(alignment.pairs[i].flash);
  }
  alignment.spread = lags.empty() ? 0 : StandardDeviation(lags);
  const double spreadMs = alignment.spread * 1000;
  return alignment.expected == 0 ? 0
                                 : static_cast<double>(alignment.pairs.size()) / alignment.expected *
                                       std::exp(-spreadMs * spreadMs / 2);
}

// One settled alignment per candidate lag, with its score.
struct Scored {
  FlashBeepAlignment alignment;
  double fit = 0;    // Fit()
  double score = 0;  // what it is weighed by against the others
};

bool Near(const std::vector<Scored>& candidates, double lag) {
  for (const Scored& candidate : candidates) {
    if (std::fabs(candidate.alignment.lag - lag) <= 2 * kTolerance) return true;
  }
  return false;
}

std::string CandidateList(const std::vector<LagCandidate>& candidates, size_t most) {
  std::string text;
  for (size_t i = 0; i < candidates.size() && i < most; ++i) {
    if (i > 0) text += i + 1 == std::min(candidates.size(), most) ? " and " : ", ";
    text += Ms(candidates[i].lag) + " (" + FormatValue("%.2f", candidates[i].confidence) + ")";
  }
  return text;
}

// Picks the best of the scored candidates (the smaller lag of equals), gives each its
// confidence, fills the alignment with the best, and fails it when the best is not
// confident enough. The candidates' scores are all above 0.
void ChooseAmong(std::vector<Scored>& scored, FlashBeepAlignment& alignment) {
  double total = 0;
  for (const Scored& candidate : scored) total += candidate.score;
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return std::fabs(a.alignment.lag) < std::fabs(b.alignment.lag);
  });
  const double period = alignment.period;
  alignment = scored.front().alignment;
  alignment.period = period;
  for (const Scored& candidate : scored) {
    alignment.candidates.push_back({candidate.alignment.lag, candidate.fit * candidate.score / total,
                                    static_cast<int32_t>(candidate.alignment.pairs.size()),
                                    candidate.alignment.expected});
  }
  // A rival within 3 dB of the best cannot be told from it: a coin toss at best.
  if (scored.size() > 1 && scored[1].score >= scored.front().score / 2) {
    alignment.candidates.front().confidence = std::min(alignment.candidates.front().confidence, kLeastConfidence);
  }
  alignment.confidence = alignment.candidates.front().confidence;
  if (alignment.confidence > kLeastConfidence) {
    alignment.found = true;
    return;
  }
  if (alignment.candidates.size() > 1) {
    alignment.failure = "no lag stands out: the sound fits as well at " + CandidateList(alignment.candidates, 4) +
                        " (confidence in brackets)";
    if (period > 0) alignment.failure += "; the flashes come every " + FormatValue("%.1f ms", period * 1000);
  } else {
    alignment.failure = "no lag stands out: the best, " + CandidateList(alignment.candidates, 1) +
                        ", has too little confidence";
  }
}

// The pairs' own lags over time, and the line through them when there are enough.
void MeasureDrift(FlashBeepAlignment& alignment) {
  alignment.lagOverTime.clear();
  for (const FlashBeepPair& pair : alignment.pairs) alignment.lagOverTime.push_back({pair.flash, pair.onset - pair.flash});
  alignment.drift = DriftOf(alignment);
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
  std::vector<Scored> scored;
  FlashBeepAlignment primary;
  SettleAt(DensestCluster(proposals, {}, -1).lag, flashes, onsets, soundSeconds, primary);
  const double period = SteadyInterval(flashes);

  // The rivals: for steady flashes, the lags a whole interval away; and any other lag
  // that enough flashes agree on.
  std::vector<double> lags = {primary.lag};
  if (period > 0) {
    for (double shifted = primary.lag - period; shifted >= -searchSeconds - kTolerance; shifted -= period) {
      lags.push_back(shifted);
    }
    for (double shifted = primary.lag + period; shifted <= searchSeconds + kTolerance; shifted += period) {
      lags.push_back(shifted);
    }
  }
  std::vector<double> taken;
  for (size_t i = 0; i < lags.size() + kMostRivals; ++i) {
    FlashBeepAlignment candidate;
    if (i < lags.size()) {
      SettleAt(lags[i], flashes, onsets, soundSeconds, candidate);
    } else {
      const Cluster rival = DensestCluster(proposals, taken, 2 * kTolerance);
      if (rival.count < kMinimumPairs) break;
      SettleAt(rival.lag, flashes, onsets, soundSeconds, candidate);
    }
    taken.push_back(candidate.lag);
    if (!Viable(candidate, kMinimumPairs) || Near(scored, candidate.lag)) continue;
    const double fit = Fit(candidate);
    Scored entry{candidate, fit, fit};
    if (entry.score > 0) scored.push_back(entry);
  }

  if (scored.empty()) {
    const int32_t agreeing = static_cast<int32_t>(primary.pairs.size());
    alignment = primary;
    alignment.failure = "too few events agree: " + std::to_string(agreeing) + " of " +
                        std::to_string(flashes.size()) + " flashes have a beep at one lag (" +
                        std::to_string(onsets.size()) + " onsets in the sound; at least " +
                        std::to_string(kMinimumPairs) + " must agree)";
    return alignment;
  }
  alignment.period = period;
  ChooseAmong(scored, alignment);
  MeasureDrift(alignment);
  return alignment;
}

FlashBeepAlignment AlignEventsAndOnsets(const std::vector<double>& unsortedEvents, const std::vector<double>& onsets,
                                        const std::vector<double>& onsetPowers, double soundSeconds,
                                        double searchSeconds) {
  FlashBeepAlignment alignment;
  std::vector<double> events = unsortedEvents;
  std::sort(events.begin(), events.end());
  if (events.empty()) {
    alignment.failure = "no events";
    return alignment;
  }
  if (onsets.empty()) {
    alignment.failure = "the sound has no onset";
    return alignment;
  }
  // How loud the onset nearest to `time` is, when it lies within the tolerance; else 0.
  const auto powerNear = [&](double time) {
    const auto after = std::lower_bound(onsets.begin(), onsets.end(), time);
    double best = 0;
    for (auto it = after == onsets.begin() ? after : after - 1; it != onsets.end() && it <= after; ++it) {
      if (std::fabs(*it - time) <= kTolerance) best = std::max(best, onsetPowers[static_cast<size_t>(it - onsets.begin())]);
    }
    return best;
  };
  const auto scoreAt = [&](double lag) {
    double score = 0;
    for (double event : events) score += powerNear(event + lag);
    return score;
  };

  // Every onset within reach of an event proposes a lag; the loudest first.
  std::vector<std::pair<double, double>> proposals;  // score, lag
  for (const Proposal& proposal : Proposals(events, onsets, searchSeconds)) {
    proposals.push_back({scoreAt(proposal.lag), proposal.lag});
  }
  if (proposals.empty()) {
    alignment.failure = "no sound onset within " + FormatValue("±%.0f ms", searchSeconds * 1000) + " of " +
                        (events.size() == 1 ? "the event" : "any of the " + std::to_string(events.size()) + " events") +
                        " (" + std::to_string(onsets.size()) + " onsets in the sound, the first at " +
                        FormatValue("%.3f s", onsets.front()) + ")";
    return alignment;
  }
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const std::pair<double, double>& a, const std::pair<double, double>& b) { return a.first > b.first; });
  std::vector<Scored> scored;
  for (const auto& proposal : proposals) {
    if (Near(scored, proposal.second)) continue;
    FlashBeepAlignment candidate;
    SettleAt(proposal.second, events, onsets, soundSeconds, candidate);
    if (!Viable(candidate, 1) || Near(scored, candidate.lag)) continue;
    // Loudness, and how many of the events agree.
    const double fit = Fit(candidate);
    Scored entry{candidate, fit, fit * scoreAt(candidate.lag)};
    if (entry.score > 0) scored.push_back(entry);
  }
  if (scored.empty()) {
    alignment.failure = "too few events agree: no lag has an onset for half of the " + std::to_string(events.size()) +
                        " events";
    return alignment;
  }
  ChooseAmong(scored, alignment);
  MeasureDrift(alignment);
  return alignment;
}
