// Events the user points at against the sound's onsets: the loudest sound near an
// event gives the lag, rivals alike give none; and a loud sound just after a soft
// one has an onset of its own.
#include <gtest/gtest.h>

#include "measure/flash_beep.h"
#include "measure/onsets.h"
#include "tests/measure/synthetic_sound.h"

namespace {

TEST(AlignEventsAndOnsets, TakesTheLoudestOnsetNearEachEvent) {
  struct Case {
    const char* name;
    std::vector<double> events;
    std::vector<double> onsets;
    std::vector<double> powers;
    double lag;  // expected
  };
  const Case cases[] = {
      {"one event, a loud onset among soft ones", {3.0}, {2.4, 2.9, 3.12, 3.5}, {0.01, 0.02, 1.0, 0.02}, 0.12},
      {"one event, the sound before the picture", {3.0}, {2.61, 3.3}, {0.8, 0.01}, -0.39},
      {"two events, one with a louder rival of its own", {2.0, 6.0}, {2.05, 2.5, 6.05}, {0.5, 0.9, 0.5}, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashBeepAlignment alignment = AlignEventsAndOnsets(c.events, c.onsets, c.powers, 10, 1.0);
    ASSERT_TRUE(alignment.found) << alignment.failure;
    EXPECT_NEAR(alignment.lag, c.lag, 1e-9);
    EXPECT_GT(alignment.confidence, 0.5);
  }
}

TEST(AlignEventsAndOnsets, GivesNoLagWhenTheSoundIsNotClear) {
  struct Case {
    const char* name;
    std::vector<double> onsets;
    std::vector<double> powers;
    const char* says;
  };
  const Case cases[] = {
      {"two onsets alike", {2.9, 3.3}, {0.5, 0.4}, "no lag stands out"},
      {"many soft onsets alike", {2.3, 2.6, 2.8, 3.1, 3.4, 3.7}, {0.1, 0.1, 0.12, 0.1, 0.11, 0.1}, "no lag stands out"},
      {"nothing within reach", {1.5, 4.5}, {1, 1}, "no sound onset within ±1000 ms of the event"},
      {"no onsets at all", {}, {}, "no onset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashBeepAlignment alignment = AlignEventsAndOnsets({3.0}, c.onsets, c.powers, 10, 1.0);
    EXPECT_FALSE(alignment.found);
    EXPECT_LE(alignment.confidence, 0.5);
    EXPECT_NE(alignment.failure.find(c.says), std::string::npos) << alignment.failure;
  }
}

TEST(OnsetFinder, ALoudSoundJustAfterASoftOneHasItsOwnOnset) {
  // A soft tone starts shortly before a burst 30 dB louder (a word, then a clap): the
  // burst has an onset where it starts, the loudest of all.
  const int32_t rate = 48000;
  for (double leadMs : {4.0, 10.0, 16.0}) {
    SCOPED_TRACE(leadMs);
    std::vector<float> sound = Silence(1.0, rate);
    AddNoise(sound, 0.0003, 1);
    AddTone(sound, rate, 0.5 - leadMs / 1000, 0.2, 180, 0.02);
    AddTone(sound, rate, 0.5, 0.05, 1000, 0.6);
    OnsetFinder finder(rate);
    finder.Add(sound.data(), static_cast<int64_t>(sound.size()));
    ASSERT_FALSE(finder.onsets().empty());
    const Onset& last = finder.onsets().back();
    EXPECT_NEAR(last.sample / rate, 0.5, 0.0002);
    for (const Onset& onset : finder.onsets()) EXPECT_LE(onset.power, last.power);
  }
}

}  // namespace
