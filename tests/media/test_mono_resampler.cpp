// Mono sound at another rate: a tone's start stays where it was.
#include <gtest/gtest.h>

#include "media/mono_resampler.h"
#include "tests/measure/synthetic_sound.h"

namespace {

TEST(MonoResampler, KeepsSoundInPlace) {
  for (int32_t from : {44100, 32000, 96000}) {
    SCOPED_TRACE(from);
    std::vector<float> sound = Silence(2, from);
    AddTone(sound, from, 1.0, 0.1, 1000, 0.5);
    MonoResampler resampler(from, 48000);
    std::vector<float> out;
    resampler.Convert(sound.data(), static_cast<int64_t>(sound.size()), out);
    resampler.Flush(out);
    size_t first = 0;
    while (std::fabs(out[first]) < 0.05) ++first;
    EXPECT_NEAR(static_cast<double>(first) / 48000, 1.0, 0.0001);
  }
}

// Rates as far apart as a damaged header can make them: the filter libswresample
// would build for them takes seconds to minutes, so they are refused at once.
TEST(MonoResampler, RefusesRatesTooFarApart) {
  const struct {
    int32_t from, to;
    bool ok;
  } cases[] = {
      {2822400, 44100, true},      // 64 times down: a DSD recording's rate
      {100671296, 48000, false},   // a WAV header's stray bits
      {8000, 100671296, true},     // up: the filter's length does not grow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    EXPECT_EQ(MonoResampler(c.from, c.to).ok(), c.ok);
  }
}

}  // namespace
