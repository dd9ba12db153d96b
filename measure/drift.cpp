/*
 * Fits a straight line of lag over time that a few wrong points cannot pull away. The first
 * Theil-Sen fit picks the points within `tolerance` of it, and a second fit runs on those points
 * alone. SecondsWithinHalfFrame turns the slope of that line into how long one fixed correction
 * lasts.
 */
#include "measure/drift.h"

#include <cmath>
#include <limits>

#include "measure/median.h"

namespace {

// The Theil-Sen line through the points: the median slope between every two points at
// different times, then the median of lag - slope * time.
DriftFit TheilSen(const std::vector<LagPoint>& points) {
  DriftFit fit;
  std::vector<double> slopes;
  for (size_t i = 0; i < points.size(); ++i) {
    for (size_t j = i + 1; j < points.size(); ++j) {
      const double span = points[j].time - points[i].time;
      // Pairs taken at equal times are skipped so the division never sees zero; when every point
      // shares one time, no slope exists and the fit stays unfitted.
      if (span != 0) slopes.push_back((points[j].lag - points[i].lag) / span);
    }
  }
  if (slopes.empty()) return fit;
  fit.slope = Median(slopes);
  std::vector<double> intercepts;
  for (const LagPoint& point : points) intercepts.push_back(point.lag - fit.slope * point.time);
  fit.intercept = Median(intercepts);
  fit.fitted = true;
  return fit;
}

}  // namespace

DriftFit FitLagOverTime(const std::vector<LagPoint>& points, double tolerance, int32_t minimumPoints) {
  DriftFit first = TheilSen(points);
  if (!first.fitted) return DriftFit{};
  std::vector<LagPoint> inliers;
  for (const LagPoint& point : points) {
    if (std::fabs(point.lag - first.LagAt(point.time)) <= tolerance) inliers.push_back(point);
  }
  const int32_t count = static_cast<int32_t>(inliers.size());
  // With 10 points and 4 inliers, 2 * 4 = 8 < 10 fails; the floor of 3 holds even when
  // `minimumPoints` is lower.
  if (count < std::max(3, minimumPoints) || 2 * inliers.size() < points.size()) return DriftFit{};
  DriftFit fit = TheilSen(inliers);
  // The count comes from the first line's inliers, not from the refit line.
  fit.inliers = count;
  return fit;
}

double SecondsWithinHalfFrame(double slope, double halfFrame) {
  if (slope == 0) return std::numeric_limits<double>::infinity();
  // A slope of 1e-5 (10 ppm) with halfFrame 0.02 gives 0.04 / 1e-5 = 4000 seconds.
  return 2 * halfFrame / std::fabs(slope);
}
