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
  search.threshold = search.level + jump / 2;

  for (size_t i = 0; i < frames.size(); ++i) {
    const bool bright = frames[i].brightness >= search.threshold;
    if (bright) ++search.brightFrames;
    if (bright && i > 0 && frames[i - 1].brightness < search.threshold) {
      search.flashTimes.push_back(frames[i].time);
    }
  }
  return search;
}
