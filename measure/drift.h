#pragma once
// How a lag changes over a recording: two clocks that run at slightly different rates
// (a camera's and a separate recorder's) make the lag grow steadily, by the rates'
// difference in parts per million. Given lags measured at many times, a straight line
// lag = a + b t is fitted robustly (Theil-Sen: the median of the slopes between every
// two points, then the median intercept), so that a few wrong measurements do not
// move it; points far from that line are left out and the line fitted again on the
// rest.

#include <cstdint>
#include <vector>

struct LagPoint {
  double time;  // seconds on the clip's clock
  double lag;   // seconds
};

struct DriftFit {
  bool fitted = false;
  double slope = 0;      // seconds of lag per second: driftPpm = slope * 1e6
  double intercept = 0;  // the line's lag at time 0
  int32_t inliers = 0;   // points within the tolerance of the line
  double LagAt(double time) const { return intercept + slope * time; }
};

// Fits the line; outliers: points farther than `tolerance` seconds from the first fit
// are left out of the second. Fitted when at least `minimumPoints` (3 at least) lie on
// it and they are at least half of all points.
DriftFit FitLagOverTime(const std::vector<LagPoint>& points, double tolerance, int32_t minimumPoints);

// How long one fixed correction stays within `halfFrame` seconds of the lag when the
// lag changes by `slope` seconds per second: the time over which it moves by twice
// that (centred on the middle). Infinite for no drift.
double SecondsWithinHalfFrame(double slope, double halfFrame);
