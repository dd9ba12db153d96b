// Beep onsets to the sample: tones of several pitches and levels, in noise, with
// other sound between them, at two rates; and the same onsets however the sound is
// fed.
#include <gtest/gtest.h>

#include "measure/onsets.h"
#include "tests/measure/synthetic_sound.h"

namespace {

// Beep starts in seconds, some between samples; other sound runs from 1.4 to 1.8 s.
const double kBeeps[] = {0.3, 0.7123456, 1.25001, 2.0, 2.61, 3.3};

struct OnsetCase {
  const char* name;
  int32_t rate;
  double hz;
  double amplitude;
  double noiseDb;  // noise RMS against the beep's RMS; 0: none
  bool music;      // other sound between the beeps
};

const OnsetCase kCases[] = {
    {"1 kHz at 48 kHz", 48000, 1000, 0.5, 0, false},
    {"1 kHz at 44.1 kHz", 44100, 1000, 0.5, 0, false},
    {"440 Hz", 48000, 440, 0.5, 0, false},
    {"5 kHz", 44100, 5000, 0.5, 0, false},
    {"quiet beeps, -46 dBFS", 48000, 1000, 0.005, 0, false},
    {"noise 26 dB below", 48000, 1000, 0.5, -26, false},
    {"noise 20 dB below, 440 Hz", 44100, 440, 0.3, -20, false},
    {"other sound between the beeps", 48000, 2000, 0.4, 0, true},
    {"other sound and noise", 48000, 1000, 0.4, -26, true},
};

std::vector<float> BeepSound(const OnsetCase& c) {
  std::vector<float> sound = Silence(4.0, c.rate);
  for (double start : kBeeps) AddTone(sound, c.rate, start, 0.05, c.hz, c.amplitude);
  if (c.music) AddMusic(sound, c.rate, 1.4, 0.36, c.amplitude, 3);
  if (c.noiseDb != 0) AddNoise(sound, c.amplitude / std::sqrt(2.0) * std::pow(10, c.noiseDb / 20), 7);
  return sound;
}

std::vector<double> Find(const std::vector<float>& sound, int32_t rate, size_t chunk) {
  OnsetFinder finder(rate);
  for (size_t at = 0; at < sound.size(); at += chunk) {
    finder.Add(sound.data() + at, static_cast<int64_t>(std::min(chunk, sound.size() - at)));
  }
  std::vector<double> seconds;
  for (const Onset& onset : finder.onsets()) seconds.push_back(onset.sample / rate);
  return seconds;
}

TEST(OnsetFinder, PlacesEachBeepWithinATenthOfAMillisecond) {
  for (const OnsetCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> found = Find(BeepSound(c), c.rate, 4096);
    for (double beep : kBeeps) {
      double nearest = 1e9;
      for (double onset : found) {
        if (std::fabs(onset - beep) < std::fabs(nearest - beep)) nearest = onset;
      }
      EXPECT_NEAR(nearest, beep, 0.0001) << "beep at " << beep << " s";
    }
    // Without other sound, nothing but the beeps.
    if (!c.music) {
      EXPECT_EQ(found.size(), std::size(kBeeps));
    }
  }
}

TEST(OnsetFinder, GivesTheSameOnsetsHoweverTheSoundIsFed) {
  // Long enough (16 s) that the finder lets go of what it no longer needs on the way.
  const OnsetCase c = kCases[7];
  std::vector<float> sound;
  for (int copy = 0; copy < 4; ++copy) {
    const std::vector<float> piece = BeepSound(c);
    sound.insert(sound.end(), piece.begin(), piece.end());
  }
  const std::vector<double> whole = Find(sound, c.rate, sound.size());
  EXPECT_EQ(whole.size(), 4 * Find(BeepSound(c), c.rate, 4096).size());
  EXPECT_EQ(Find(sound, c.rate, 1), whole);
  EXPECT_EQ(Find(sound, c.rate, 333), whole);
  EXPECT_EQ(Find(sound, c.rate, 1 << 19), whole);
}

TEST(OnsetFinder, SilenceAndSteadySoundHaveNoOnsets) {
  std::vector<float> sound = Silence(2.0, 48000);
  EXPECT_TRUE(Find(sound, 48000, 4096).empty());
  AddNoise(sound, 0.1, 3);
  AddTone(sound, 48000, 0.0, 2.0, 300, 0.3);
  EXPECT_TRUE(Find(sound, 48000, 4096).empty());
}

// At a very high sample rate (a damaged header can state one) the blocks are long,
// and a short sound ends before the first block the finder tests: it must keep what
// it holds and find nothing, not let go of samples it never had.
TEST(OnsetFinder, ShortSoundAtAVeryHighRateHasNoOnsets) {
  for (const int32_t rate : {10000000, 838868800}) {
    SCOPED_TRACE(rate);
    std::vector<float> sound = Silence(0.0001, rate);
    AddTone(sound, rate, 0.00005, 0.0001, 300, 0.3);
    EXPECT_TRUE(Find(sound, rate, 4096).empty());
  }
}

}  // namespace
