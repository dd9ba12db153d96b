// The flash train against the onset train: one lag for irregular flashes, the
// smallest for steady ones, flashes whose beep lies outside the sound left out, and
// no answer where the trains do not agree.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "measure/flash_beep.h"

namespace {

// Irregular flashes, seconds.
const std::vector<double> kIrregular = {0.5, 1.3, 1.9, 3.1, 3.6, 4.8, 5.2, 6.7, 7.1, 8.4, 9.0};

std::vector<double> Shifted(const std::vector<double>& times, double by) {
  std::vector<double> shifted;
  for (double time : times) shifted.push_back(time + by);
  return shifted;
}

std::vector<double> Merged(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

std::vector<double> Steady(double first, double interval, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(first + i * interval);
  return times;
}

struct AlignCase {
  const char* name;
  std::vector<double> flashes;
  std::vector<double> onsets;
  double soundSeconds;
  double lag;        // expected
  int32_t pairs;     // expected
  int32_t expected;  // flashes expected to have a beep
  double period;
};

const AlignCase kCases[] = {
    {"irregular, +120 ms", kIrregular, Shifted(kIrregular, 0.120), 10, 0.120, 11, 11, 0},
    {"irregular, -599 ms: the first beep would come before the sound", kIrregular,
     Shifted(kIrregular, -0.599), 10, -0.599, 10, 10, 0},
    {"irregular, +800 ms: the last beep would come after the sound", kIrregular,
     Shifted(kIrregular, 0.8), 9.7, 0.8, 10, 10, 0},
    {"two beeps lost", kIrregular,
     Shifted({0.5, 1.3, 3.1, 3.6, 4.8, 5.2, 7.1, 8.4, 9.0}, 0.05), 10, 0.05, 9, 11, 0},
    {"other onsets in between",  kIrregular,
     Merged(Shifted(kIrregular, 0.2), {0.9, 1.0, 2.5, 2.55, 4.0, 6.0, 6.1, 6.2, 7.7}), 10, 0.2, 11, 11, 0},
    {"steady flashes whose period is longer than the search either way", Steady(0.5, 2.5, 4),
     Shifted(Steady(0.5, 2.5, 4), 0.3), 10, 0.3, 4, 4, 2.5},
};

TEST(AlignFlashesAndBeeps, FindsTheLagTheTrainsAgreeOn) {
  for (const AlignCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const FlashBeepAlignment alignment = AlignFlashesAndBeeps(c.flashes, c.onsets, c.soundSeconds, 1.2);
    ASSERT_TRUE(alignment.found) << alignment.failure;
    EXPECT_NEAR(alignment.lag, c.lag, 1e-9);
    EXPECT_EQ(static_cast<int32_t>(alignment.pairs.size()), c.pairs);
    EXPECT_EQ(alignment.expected, c.expected);
    EXPECT_NEAR(alignment.period, c.period, 1e-9);
    EXPECT_NEAR(alignment.confidence, static_cast<double>(c.pairs) / c.expected, 1e-6);
  }
}

TEST(AlignFlashesAndBeeps, ConfidenceFallsAsThePairsDisagree) {
  // Pairs that agree to well within the slider's 1 ms step are near certain; pairs that
  // stray by a step or two, much less so.
  struct Case {
    double jitterMs;  // each onset strays up to this far from flash + 100 ms
    double lowest;
    double highest;
  };
  std::mt19937 random(1);
  double previous = 1;
  for (const Case& c : {Case{0.1, 0.99, 1.0}, Case{1.0, 0.6, 0.99}, Case{2.0, 0.0, 0.7}}) {
    SCOPED_TRACE(c.jitterMs);
    std::uniform_real_distribution<double> jitter(-c.jitterMs / 1000, c.jitterMs / 1000);
    std::vector<double> onsets;
    for (double flash : kIrregular) onsets.push_back(flash + 0.1 + jitter(random));
    const FlashBeepAlignment alignment = AlignFlashesAndBeeps(kIrregular, onsets, 10, 2.0);
    ASSERT_TRUE(alignment.found);
    EXPECT_GT(alignment.spread * 1000, c.jitterMs / 4);
    EXPECT_GE(alignment.confidence, c.lowest);
    EXPECT_LE(alignment.confidence, c.highest);
    EXPECT_LT(alignment.confidence, previous);
    previous = alignment.confidence;
    EXPECT_NEAR(alignment.lag, 0.1, c.jitterMs / 1000);
  }
}

struct FailureCase {
  const char* name;
  std::vector<double> flashes;
  std::vector<double> onsets;
  const char* says;
};

const FailureCase kFailures[] = {
    {"no flashes", {}, {1.0, 2.0}, "no flashes"},
    {"no onsets", kIrregular, {}, "flashes but no beeps"},
    {"two flashes only", {1.0, 2.5}, {1.1, 2.6}, "too few events agree: 2 of 2 flashes"},
    {"onsets that follow no flash", kIrregular, {0.77, 1.01, 2.2, 4.4, 5.0, 8.8}, "too few events agree"},
    {"beeps for too few of the flashes", kIrregular, Shifted({0.5, 1.3, 1.9, 3.1}, 0.1),
     "too few events agree: 4 of 11 flashes"},
    {"every flash has a beep at two lags", kIrregular,
     Merged(Shifted(kIrregular, 0.1), Shifted(kIrregular, 0.35)), "as well at"},
};

TEST(AlignFlashesAndBeeps, StrobesAndBeatsGiveNoLagAndNameTheRivals) {
  // Flashes at one steady interval, a sound onset on each: every lag a whole interval
  // away fits alike, so none may be given, however well each fits.
  struct Case {
    const char* name;
    std::vector<double> flashes;
    std::vector<double> onsets;
    std::vector<double> rivals;  // lags that must be among the candidates
  };
  const Case cases[] = {
      {"a flash every second, the beeps 598.7 ms early", Steady(0.5, 1.0, 9), Shifted(Steady(0.5, 1.0, 9), -0.5987),
       {-0.5987, 0.4013}},
      {"a flash every second, the beeps 1.2 s late", Steady(0.5, 1.0, 9), Shifted(Steady(0.5, 1.0, 9), 1.2),
       {0.2, 1.2, -0.8}},
      {"a strobe on every beat of 120 bpm, the drums 20 ms late", Steady(0.3, 0.5, 19),
       Shifted(Steady(0.3, 0.5, 19), 0.02), {0.02, -0.48, 0.52}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashBeepAlignment alignment = AlignFlashesAndBeeps(c.flashes, c.onsets, 10, 2.0);
    EXPECT_FALSE(alignment.found);
    EXPECT_LE(alignment.confidence, 0.5);
    EXPECT_NE(alignment.failure.find("no lag stands out"), std::string::npos) << alignment.failure;
    EXPECT_NEAR(alignment.period, c.flashes[1] - c.flashes[0], 1e-9);
    for (double rival : c.rivals) {
      bool named = false;
      for (const LagCandidate& candidate : alignment.candidates) named = named || std::fabs(candidate.lag - rival) < 1e-6;
      EXPECT_TRUE(named) << rival;
    }
    for (const LagCandidate& candidate : alignment.candidates) EXPECT_LE(candidate.confidence, 0.5);
  }
}

TEST(AlignFlashesAndBeeps, GivesNoLagWhenTheTrainsDoNotAgree) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    const FlashBeepAlignment alignment = AlignFlashesAndBeeps(c.flashes, c.onsets, 10, 2.0);
    EXPECT_FALSE(alignment.found);
    EXPECT_NE(alignment.failure.find(c.says), std::string::npos) << alignment.failure;
  }
}

}  // namespace
