/*
 * Fills a GeneratedClip from a sync-test pattern. The grid, picture size and sound length are
 * copied. Pictures and sound are made on demand by callbacks that pass the work to the pattern's
 * drawing and sound functions.
 */
#include "renderer/pattern_clip.h"

GeneratedClip PatternClip(const SyncTestPattern& pattern, int32_t width, int32_t height) {
  GeneratedClip clip;
  clip.videoRate = pattern.videoRate;
  clip.videoScale = pattern.videoScale;
  clip.width = width;
  clip.height = height;
  clip.frameCount = pattern.frameCount;
  clip.sampleRate = pattern.sampleRate;
  clip.soundLength = PatternSoundLength(pattern);
  clip.drawPicture = [&pattern, width, height](int64_t frame, uint8_t* luma, int32_t stride) {
    DrawPatternPicture(pattern, frame, luma, width, height, stride);
  };
  clip.makeSound = [&pattern](int64_t first, int32_t count, float* out) {
    MakePatternSound(pattern, first, count, out);
  };
  return clip;
}
