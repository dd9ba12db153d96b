// The pictures' text: which characters an installed face can draw, so that a label
// falls back to words the picture can show.
#include <gtest/gtest.h>

#include "renderer/drawing.h"
#include "tests/common/expected_texts.h"

namespace {

TEST(Drawing, KnowsWhichTextAnInstalledFaceCanDraw) {
  const struct {
    const char* text;
    bool drawable;
  } cases[] = {
      {"lag +120.00 ms", true},
      {"selection 27\u2013288, demo-input.mp4 \u2192 demo-output.mp4, \u00b12000 ms", true},  // DejaVu Sans
      {"音ずれ", true},                  // IPA Gothic, which the native packages install
      {"\U0010FFFD", false},             // private use: no face has it
      {"lag \xff", false},               // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CanDraw(c.text), c.drawable);
  }
  ReleaseFontCaches();
}

// The pictures name the sliders as the settings window does, given a face for them.
TEST(Drawing, SliderLabelsAreTheWindowsOwn) {
  for (int track = 0; track < TRACK_COUNT; ++track) {
    EXPECT_EQ(SliderLabel(static_cast<TrackIndex>(track), "fallback"), kExpectedTrackLabels[track]);
  }
  ReleaseFontCaches();
}

}  // namespace
