// The line through lags measured over time: its slope and level through wrong
// measurements, and no line where the points do not make one.
#include <gtest/gtest.h>

#include <cmath>

#include "measure/drift.h"
#include "measure/flash_beep.h"

namespace {

// Points every `step` seconds on lag = 0.1 + slope t, with the given lags replaced.
std::vector<LagPoint> Line(double slope, int count, double step, std::vector<std::pair<int, double>> wrong = {}) {
  std::vector<LagPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({i * step + 3, 0.1 + slope * (i * step + 3)});
  for (const auto& [index, lag] : wrong) points[static_cast<size_t>(index)].lag = lag;
  return points;
}

TEST(FitLagOverTime, FindsTheSlopeThroughWrongPoints) {
  struct Case {
    const char* name;
    std::vector<LagPoint> points;
    double slope;
  };
  const Case cases[] = {
      {"50 ppm, clean", Line(50e-6, 12, 7), 50e-6},
      {"-20 ppm, a window a period off and one at a rival", Line(-20e-6, 12, 7, {{2, 1.1}, {9, -0.4}}), -20e-6},
      {"no drift, three points", Line(0, 3, 10), 0},
      {"the first window wrong", Line(50e-6, 5, 7, {{0, 0.3}}), 50e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriftFit fit = FitLagOverTime(c.points, 0.001, 3);
    ASSERT_TRUE(fit.fitted);
    EXPECT_NEAR(fit.slope, c.slope, 1e-12);
    EXPECT_NEAR(fit.LagAt(0), 0.1, 1e-12);
  }
}

TEST(FitLagOverTime, FitsNoLineWhereThePointsMakeNone) {
  const std::vector<LagPoint> scattered = {{1, 0.1}, {8, 0.3}, {15, -0.2}, {22, 0.5}, {29, 0.1}, {36, 0.9}};
  struct Case {
    const char* name;
    std::vector<LagPoint> points;
  };
  const Case cases[] = {
      {"none", {}},
      {"two points", Line(50e-6, 2, 7)},
      {"all at one time", {{5, 0.1}, {5, 0.1}, {5, 0.1}}},
      {"scattered", scattered},
      {"more wrong than right", Line(0, 5, 7, {{0, 0.5}, {2, 0.9}, {4, 0.6}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FitLagOverTime(c.points, 0.001, 3).fitted);
  }
}

TEST(SecondsWithinHalfFrame, IsTheTimeTheDriftTakesToCrossAFrame) {
  // 50 ppm crosses a 60 fps frame (16.7 ms) in 333 s: one value holds over all of it,
  // from half a frame early to half a frame late.
  EXPECT_NEAR(SecondsWithinHalfFrame(50e-6, 0.5 / 60), 1 / 60.0 / 50e-6, 1e-6);
  EXPECT_NEAR(SecondsWithinHalfFrame(-50e-6, 0.5 / 60), 1 / 60.0 / 50e-6, 1e-6);
  EXPECT_TRUE(std::isinf(SecondsWithinHalfFrame(0, 0.5 / 60)));
}

TEST(AlignFlashesAndBeeps, ReportsTheDriftOfItsPairsWhenThereAreEnough) {
  // Irregular flashes, each beep later by 50 ppm of its time: every flash is paired,
  // and the pairs agree about the line through them.
  struct Case {
    const char* name;
    double seconds;  // over which the flashes come
    bool drift;      // whether a line is fitted
  };
  for (const Case& c : {Case{"a minute", 60, true}, Case{"five minutes: 15 ms from end to end", 300, true},
                        Case{"ten seconds: too short", 10, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<double> flashes, onsets;
    for (double t = 0.5; t < c.seconds; t += 1.3 + 0.4 * std::sin(t)) {
      flashes.push_back(t);
      onsets.push_back(t + 0.2 + 50e-6 * t);
    }
    const FlashBeepAlignment alignment = AlignFlashesAndBeeps(flashes, onsets, c.seconds + 1, 2.0);
    ASSERT_TRUE(alignment.found) << alignment.failure;
    EXPECT_GT(alignment.confidence, 0.98);
    EXPECT_EQ(alignment.lagOverTime.size(), flashes.size());
    ASSERT_EQ(alignment.drift.fitted, c.drift);
    if (c.drift) {
      EXPECT_NEAR(alignment.drift.slope, 50e-6, 1e-9);
      EXPECT_NEAR(alignment.drift.LagAt(0), 0.2, 1e-9);
    }
  }
}

}  // namespace
