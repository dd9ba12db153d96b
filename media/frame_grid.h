#pragma once
// The edit's frame grid: frame k of the edit starts at sample
// floor(k * sampleRate * videoScale / videoRate), as the reference host counts it.

#include <cstdint>

struct FrameGrid {
  int32_t videoRate = 30000;  // frames per second = videoRate / videoScale; both > 0
  int32_t videoScale = 1001;
  int32_t frameCount = 0;     // frames in the edit, >= 1 once an input is open
};

// First sample (per channel) of frame `frame` at this sample rate. Exact: the product
// sampleRate * videoScale stays below 2^62 for 32-bit rates.
int64_t GridFrameStart(const FrameGrid& grid, int32_t sampleRate, int64_t frame);

// Frames needed so that `length` samples all lie in a frame: the smallest k with
// GridFrameStart(k) >= length. The last frame may be short.
int64_t GridFramesCovering(const FrameGrid& grid, int32_t sampleRate, int64_t length);

// The frame shown at `nanoseconds` after the first frame's start:
// floor(nanoseconds * videoRate / (videoScale * 10^9)).
int64_t GridFrameAtTime(const FrameGrid& grid, int64_t nanoseconds);
// The last frame that starts before `nanoseconds`: the frame shown just before that
// moment, ceil(nanoseconds * videoRate / (videoScale * 10^9)) - 1.
int64_t GridFrameBeforeTime(const FrameGrid& grid, int64_t nanoseconds);
// Start of frame `frame` in nanoseconds after the first frame's start, rounded down.
int64_t GridFrameTime(const FrameGrid& grid, int64_t frame);

// One frame's length in seconds, videoScale / videoRate.
inline double GridFrameSeconds(const FrameGrid& grid) {
  return static_cast<double>(grid.videoScale) / grid.videoRate;
}
