#include "renderer/sync_test_clip.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "renderer/pattern_clip.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int64_t kFrames = 900;  // 30.03 s at 29.97 fps
// Frames between one flash and the next, taken in turn: no two neighbouring intervals
// alike, so that the beeps fit the flashes at one lag only.
constexpr int64_t kIntervals[] = {37, 53, 29, 61, 43, 71, 33, 47, 59, 41};
constexpr int64_t kFirstFlash = 45;
constexpr int32_t kBoxSize = 120;   // the marker box, pixels, in the top left corner
constexpr int32_t kBoxMargin = 40;
constexpr int32_t kBoxBorder = 6;

bool IsFlash(const SyncTestPattern& pattern, int64_t frame) {
  return std::any_of(pattern.flashFrames.begin(), pattern.flashFrames.end(), [&](int64_t first) {
    return frame >= first && frame < first + pattern.flashLength;
  });
}

// A grey frame around a square that is white while the picture flashes and black
// between flashes, where a camera or a region of the recording can be aimed.
void DrawMarkerBox(bool lit, uint8_t* luma, int32_t stride) {
  for (int32_t y = 0; y < kBoxSize; ++y) {
    uint8_t* row = luma + static_cast<std::ptrdiff_t>(kBoxMargin + y) * stride + kBoxMargin;
    for (int32_t x = 0; x < kBoxSize; ++x) {
      const bool border = x < kBoxBorder || y < kBoxBorder || x >= kBoxSize - kBoxBorder || y >= kBoxSize - kBoxBorder;
      row[x] = border ? 128 : lit ? 255 : 0;
    }
  }
}

}  // namespace

SyncTestPattern SyncTestClipPattern() {
  SyncTestPattern pattern;
  pattern.videoRate = 30000;
  pattern.videoScale = 1001;
  pattern.frameCount = kFrames;
  pattern.lagSeconds = 0;  // in sync: the beep starts with its flash
  size_t turn = 0;
  for (int64_t frame = kFirstFlash; frame + pattern.flashLength < kFrames - 30;
       frame += kIntervals[turn++ % (sizeof kIntervals / sizeof kIntervals[0])]) {
    pattern.flashFrames.push_back(frame);
  }
  return pattern;
}

bool WriteSyncTestClip(const std::string& path, std::string& error) {
  const SyncTestPattern pattern = SyncTestClipPattern();
  GeneratedClip clip = PatternClip(pattern, kWidth, kHeight);
  clip.drawPicture = [&pattern](int64_t frame, uint8_t* luma, int32_t stride) {
    DrawPatternPicture(pattern, frame, luma, kWidth, kHeight, stride);
    DrawMarkerBox(IsFlash(pattern, frame), luma, stride);
  };
  clip.path = path;
  clip.videoEncoder = "libx264";
  clip.audioEncoder = "aac";
  clip.reproducible = true;
  return WriteGeneratedClip(clip, error);
}
