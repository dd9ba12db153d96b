/*
 * Converts the grid's rational frame rate into sample positions and nanosecond times, and back
 * again, rounding down or up as each function says. The products are taken in 128-bit integers, so
 * a frame index or a time multiplied by a rate cannot overflow before the division.
 */
#include "media/frame_grid.h"

namespace {

// floor(a * b / c) for c > 0, without overflow for the grid's ranges.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
  const __int128 product = static_cast<__int128>(a) * b;
  __int128 quotient = product / c;
  // C++ division truncates toward zero, so a negative product with a remainder steps down by one.
  // For example, -7/2 gives -3 and becomes -4, which is floor(-3.5).
  if (product % c != 0 && product < 0) --quotient;
  return static_cast<int64_t>(quotient);
}

// ceil(n / d) for d > 0.
int64_t CeilDiv(__int128 n, int64_t d) {
  __int128 quotient = n / d;
  // 7/2 gives 3 and becomes 4. For a negative n, truncation already rounds upward.
  if (n % d != 0 && n > 0) ++quotient;
  return static_cast<int64_t>(quotient);
}

constexpr int64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

int64_t GridFrameStart(const FrameGrid& grid, int32_t sampleRate, int64_t frame) {
  // At 30000/1001 fps and 48000 Hz, frame 1 starts at floor(48048000/30000) = 1601, and frame 3 at
  // floor(4804.8) = 4804.
  return MulDivFloor(frame, static_cast<int64_t>(sampleRate) * grid.videoScale, grid.videoRate);
}

int64_t GridFramesCovering(const FrameGrid& grid, int32_t sampleRate, int64_t length) {
  // floor(k * perScale / rate) >= length  <=>  k >= length * rate / perScale.
  const int64_t perScale = static_cast<int64_t>(sampleRate) * grid.videoScale;
  // For 1602 samples at 30000/1001 fps and 48000 Hz: ceil(1602*30000/48048000) = 2, because frame
  // 1 starts at 1601 and so cannot cover sample 1601.
  return CeilDiv(static_cast<__int128>(length) * grid.videoRate, perScale);
}

int64_t GridFrameAtTime(const FrameGrid& grid, int64_t nanoseconds) {
  return MulDivFloor(nanoseconds, grid.videoRate,
                     static_cast<int64_t>(grid.videoScale) * kNanosecondsPerSecond);
}

int64_t GridFrameBeforeTime(const FrameGrid& grid, int64_t nanoseconds) {
  // At a frame's exact start the ceiling equals that frame, so subtracting one gives the frame
  // before it.
  return CeilDiv(static_cast<__int128>(nanoseconds) * grid.videoRate,
                 static_cast<int64_t>(grid.videoScale) * kNanosecondsPerSecond) -
         1;
}

int64_t GridFrameTime(const FrameGrid& grid, int64_t frame) {
  return MulDivFloor(frame, static_cast<int64_t>(grid.videoScale) * kNanosecondsPerSecond,
                     grid.videoRate);
}
