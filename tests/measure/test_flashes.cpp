// Flashes from the frames' brightness: which frames count, and when a flash starts.
#include <gtest/gtest.h>

#include <random>

#include "measure/flashes.h"

namespace {

constexpr double kFrame = 1001.0 / 30000;

struct FlashCase {
  const char* name;
  double level;               // the ordinary frames' brightness
  double wobble;              // +- this much, frame to frame (a counter, noise)
  std::vector<int> lit;       // frames at the flash brightness
  double flash;               // brightness of a lit frame
  std::vector<int> dark;      // frames at 0.05
  std::vector<int> expected;  // first frames of the flashes found
};

const FlashCase kCases[] = {
    {"white flashes on black, one to three frames long", 0.06, 0.0, {10, 37, 38, 80, 81, 82}, 0.92, {}, {10, 37, 80}},
    {"a frame counter makes the picture wobble", 0.12, 0.01, {15, 50, 51, 99}, 0.85, {}, {15, 50, 99}},
    {"grey flashes a quarter of full scale up", 0.3, 0.005, {20, 70}, 0.55, {}, {20, 70}},
    {"a flash lit in the first frame may have begun before the clip", 0.06, 0.0, {0, 1, 40}, 0.92, {}, {40}},
    {"a jump under a sixth of full scale is no flash", 0.3, 0.0, {20, 70}, 0.42, {}, {}},
    {"a busy picture hides a modest jump", 0.4, 0.15, {20, 70}, 0.75, {}, {}},
    {"dark moments in a bright clip are no flashes", 0.8, 0.0, {}, 0.8, {30, 31, 90}, {}},
};

TEST(FindFlashes, FindsTheFirstBrightFrameOfEachFlash) {
  for (const FlashCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> wobble(-c.wobble, c.wobble);
    std::vector<FrameBrightness> frames;
    for (int i = 0; i < 120; ++i) frames.push_back({i * kFrame, c.level + wobble(random)});
    for (int frame : c.lit) frames[frame].brightness = c.flash;
    for (int frame : c.dark) frames[frame].brightness = 0.05;

    std::vector<double> expected;
    for (int frame : c.expected) expected.push_back(frame * kFrame);
    EXPECT_EQ(FindFlashes(frames).flashTimes, expected);
  }
}

TEST(FindFlashes, TooFewFramesGiveNothing) {
  EXPECT_TRUE(FindFlashes({}).flashTimes.empty());
  // One frame is no flash, and the brightness the message quotes is that frame's.
  const FlashSearch one = FindFlashes({{0.0, 0.5}});
  EXPECT_TRUE(one.flashTimes.empty());
  EXPECT_EQ(one.level, 0.5);
  EXPECT_EQ(one.peak, 0.5);
}

}  // namespace
