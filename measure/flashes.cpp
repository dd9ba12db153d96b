#include "measure/flashes.h"

#include <algorithm>
#include <cmath>

#include "measure/median.h"

namespace {

constexpr double kMinimumJump = 1.0 / 6.0;  // of full scale
constexpr double kJumpOverSpread = 10.0;

}  // namespace

FlashSearch FindFlashes(const std::vector<FrameBrightness>& frames) {
  FlashSearch search;
  if (frames.empty()) return search;

  std::vector<double> values;
  values.reserve(frames.size());
  for (const FrameBrightness& frame : frames) values.push_back(frame.brightness);
  search.level = Median(values);
  search.peak = *std::max_element(values.begin(), values.end());
  for (double& value : values) value = std::fabs(value - search.level);
  // The median absolute deviation, scaled to a standard deviation for normal noise.
  const double spread = 1.4826 * Median(values);

  const double jump = search.peak - search.level;
  if (jump < kMinimumJump || jump < kJumpOverSpread * spread) return search;
  const double threshold = search.level + jump / 2;  // frames at or above it are bright

  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].brightness >= threshold && frames[i - 1].brightness < threshold) {
      search.flashTimes.push_back(frames[i].time);
    }
  }
  return search;
}
