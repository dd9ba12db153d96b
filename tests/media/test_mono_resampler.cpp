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

}  // namespace
