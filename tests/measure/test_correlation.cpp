// Cross-correlation of a clip's sound with a reference: the lag below a sample with
// noise, other levels, other cuts, an upside-down clip and another sample rate; and
// no answer for sound that repeats, that is not shared, or that is silent.
#include <gtest/gtest.h>

#include <functional>

#include "measure/correlation.h"
#include "media/mono_resampler.h"
#include "tests/measure/synthetic_sound.h"

namespace {

// Feeds the two as a reader would, a chunk at a time of whichever is wanted, until
// both end or nothing more can matter; referenceFed: how much of the reference it took.
CorrelationPeak Correlate(const std::vector<float>& reference, const std::vector<float>& clip,
                          int32_t rate, double searchSeconds = 2.0, size_t* referenceFed = nullptr,
                          size_t chunk = 3000) {
  // The search span is given to the correlator in samples: 2 s at 48000 Hz is 96000.
  CrossCorrelator correlator(rate, static_cast<int64_t>(searchSeconds * rate));
  size_t referenceAt = 0, clipAt = 0;
  // An empty sound is ended before the loop, because no chunk of it will ever arrive to end it.
  if (reference.empty()) correlator.EndReference();
  if (clip.empty()) correlator.EndClip();
  // The loop also stops once Saturated says no more sound can change the answer, which is how a
  // long reference is left partly unread.
  while ((referenceAt < reference.size() || clipAt < clip.size()) && !correlator.Saturated()) {
    // The reference goes in when the clip is used up or the correlator asks for it; otherwise the
    // clip goes in, and the loop condition guarantees some clip remains.
    if (referenceAt < reference.size() && (clipAt == clip.size() || correlator.WantsReference())) {
      const size_t count = std::min(chunk, reference.size() - referenceAt);
      correlator.AddReference(reference.data() + referenceAt, static_cast<int64_t>(count));
      // EndReference follows the last chunk at once, so the correlator knows the reference's end
      // before the clip's next chunk.
      if ((referenceAt += count) == reference.size()) correlator.EndReference();
    } else {
      const size_t count = std::min(chunk, clip.size() - clipAt);
      correlator.AddClip(clip.data() + clipAt, static_cast<int64_t>(count));
      if ((clipAt += count) == clip.size()) correlator.EndClip();
    }
  }
  // Fewer than reference.size() samples when saturation ended the loop early.
  if (referenceFed) *referenceFed = referenceAt;
  return correlator.Finish();
}

// The root mean square over every sample, used to set noise relative to the clip's level.
double Rms(const std::vector<float>& sound) {
  double sum = 0;
  for (float value : sound) sum += value * value;
  return std::sqrt(sum / static_cast<double>(sound.size()));
}

// Sound as a function of where it starts, so that a shifted copy is exact.
using Source = std::function<void(std::vector<float>&, int32_t rate, double start)>;

// Seed 5 gives the reference and clip the same notes; 14 seconds from start still covers a
// 12-second sound started 1.78 s early.
void Music(std::vector<float>& sound, int32_t rate, double start) { AddMusic(sound, rate, start, 14, 0.3, 5); }
void Beeps(std::vector<float>& sound, int32_t rate, double start) {
  // Eleven 50 ms bursts of 1000 Hz at uneven spacings, so lining the clip up with the reference
  // needs a single lag.
  for (double at : {0.5, 1.3, 1.9, 3.1, 3.6, 4.8, 5.2, 6.7, 7.1, 8.4, 9.0}) {
    AddTone(sound, rate, start + at, 0.05, 1000, 0.5);
  }
}

struct ReferenceCase {
  const char* name;
  Source source;
  double lagMs;
  // Negative decibels: -20 makes the noise RMS the clip's RMS times 10^(-20/20) = 0.1.
  double noiseDb;         // noise in the clip against its signal; 0: none
  double clipLevel;       // the clip's sound is the reference's times this
  double referenceSeconds;  // both start together; their ends differ
  double clipSeconds;
};

// 0.0316 is 10^(-30/20), the "quieter by 30 dB" case; 0.1 makes the reference ten times the clip.
const ReferenceCase kCases[] = {
    {"music, +123.456 ms, noise 20 dB below", Music, 123.456, -20, 1.0, 10, 10},
    {"music, -1777.7 ms, noise 20 dB below", Music, -1777.7, -20, 1.0, 10, 10},
    {"music, +0.3 ms, quieter by 30 dB", Music, 0.3, -20, 0.0316, 10, 10},
    {"beeps, +599.9 ms, noise 20 dB below", Beeps, 599.9, -20, 1.0, 10, 10},
    {"beeps, -42.42 ms, louder reference", Beeps, -42.42, 0, 0.1, 10, 10},
    {"music, reference shorter than the clip", Music, 250.25, -20, 1.0, 4, 10},
    {"music, reference longer than the clip", Music, -87.6, -20, 1.0, 12, 3},
};

TEST(CrossCorrelator, FindsTheLagWithinATenthOfAMillisecond) {
  const int32_t rate = 48000;
  for (const ReferenceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> reference = Silence(c.referenceSeconds, rate);
    c.source(reference, rate, 0);
    std::vector<float> clip = Silence(c.clipSeconds, rate);
    c.source(clip, rate, c.lagMs / 1000);
    // Scaled before the noise is added, so the noise level is relative to the scaled clip.
    for (float& value : clip) value = static_cast<float>(value * c.clipLevel);
    if (c.noiseDb != 0) AddNoise(clip, Rms(clip) * std::pow(10, c.noiseDb / 20), 11);

    const CorrelationPeak peak = Correlate(reference, clip, rate);
    ASSERT_TRUE(peak.found) << peak.failure;
    // Dividing by the rate and multiplying by 1000 turns the lag in samples into milliseconds; 0.1
    // ms at 48000 Hz is 4.8 samples.
    EXPECT_NEAR(peak.lag / rate * 1000, c.lagMs, 0.1);
    EXPECT_FALSE(peak.inverted);
    EXPECT_GT(peak.coefficient, 0.9);
    EXPECT_GT(peak.confidence, 0.5);
  }
}

TEST(CrossCorrelator, GivesTheSameCurveHoweverTheSoundsAreFed) {
  // Thirty seconds at 16 kHz make seven blocks.
  const int32_t rate = 16000;
  std::vector<float> reference = Silence(30, rate), clip = Silence(28, rate);
  AddMusic(reference, rate, 0, 30, 0.3, 8);
  AddMusic(clip, rate, -0.4321, 30, 0.3, 8);
  // One chunk the full length of the reference is the baseline that every other chunk size must
  // match.
  const CorrelationPeak whole = Correlate(reference, clip, rate, 2.0, nullptr, reference.size());
  ASSERT_TRUE(whole.found) << whole.failure;
  EXPECT_NEAR(whole.lag / rate, -0.4321, 0.0001);
  // A chunk of 1 feeds a sample at a time; 100000 exceeds a block of 16384.
  for (size_t chunk : {size_t{1}, size_t{3000}, size_t{16384}, size_t{100000}}) {
    SCOPED_TRACE(chunk);
    const CorrelationPeak fed = Correlate(reference, clip, rate, 2.0, nullptr, chunk);
    EXPECT_EQ(fed.lag, whole.lag);
    ASSERT_EQ(fed.coefficients.size(), whole.coefficients.size());
    // Every 997th lag is compared, a sample across the whole curve rather than each point.
    for (size_t i = 0; i < fed.coefficients.size(); i += 997) {
      ASSERT_NEAR(fed.coefficients[i], whole.coefficients[i], 1e-9) << "lag index " << i;
    }
  }
}

TEST(CrossCorrelator, StopsTakingAReferenceThatRunsLongPastTheClip) {
  const int32_t rate = 16000;
  std::vector<float> reference = Silence(120, rate), clip = Silence(5, rate);
  Music(reference, rate, 0);
  Music(clip, rate, 0.0777);
  size_t fed = 0;
  const CorrelationPeak peak = Correlate(reference, clip, rate, 2.0, &fed);
  ASSERT_TRUE(peak.found) << peak.failure;
  EXPECT_NEAR(peak.lag / rate, 0.0777, 0.0001);
  // Under a quarter means it stopped before 30 of the reference's 120 seconds.
  EXPECT_LT(fed, reference.size() / 4);
}

TEST(CrossCorrelator, FindsAnUpsideDownClip) {
  const int32_t rate = 48000;
  std::vector<float> reference = Silence(6, rate), clip = Silence(6, rate);
  Music(reference, rate, 0);
  Music(clip, rate, 0.0311);
  for (float& value : clip) value = -value;
  const CorrelationPeak peak = Correlate(reference, clip, rate);
  ASSERT_TRUE(peak.found) << peak.failure;
  EXPECT_TRUE(peak.inverted);
  EXPECT_NEAR(peak.lag / rate, 0.0311, 0.0001);
  EXPECT_LT(peak.coefficient, -0.9);
}

TEST(CrossCorrelator, WiderSearchReachesFartherLags) {
  const int32_t rate = 16000;
  std::vector<float> reference = Silence(12, rate), clip = Silence(12, rate);
  Music(reference, rate, 0);
  Music(clip, rate, 3.5);
  // A 3.5 s lag lies outside a 2 s search and is not found; a 4 s search reaches it.
  EXPECT_FALSE(Correlate(reference, clip, rate, 2.0).found);
  const CorrelationPeak wide = Correlate(reference, clip, rate, 4.0);
  ASSERT_TRUE(wide.found) << wide.failure;
  EXPECT_NEAR(wide.lag / rate, 3.5, 0.0001);
}

TEST(CrossCorrelator, AReferenceAt44100AgainstAClipAt48000) {
  std::vector<float> reference = Silence(10, 44100), clip = Silence(10, 48000);
  Music(reference, 44100, 0);
  Music(clip, 48000, 0.2345);
  AddNoise(clip, Rms(clip) / 10, 4);
  // The reference is brought to the clip's rate, because one correlator works at a single rate.
  MonoResampler resampler(44100, 48000);
  ASSERT_TRUE(resampler.ok());
  std::vector<float> resampled;
  for (size_t at = 0; at < reference.size(); at += 1000) {
    resampler.Convert(reference.data() + at, static_cast<int64_t>(std::min<size_t>(1000, reference.size() - at)), resampled);
  }
  // Flush drains the samples still held back, so the 10 s reference comes out as exactly 480000
  // samples at 48000 Hz.
  resampler.Flush(resampled);
  EXPECT_EQ(resampled.size(), 480000u);
  const CorrelationPeak peak = Correlate(resampled, clip, 48000);
  ASSERT_TRUE(peak.found) << peak.failure;
  // Half a millisecond of tolerance, wider than the 0.1 ms required without resampling.
  EXPECT_NEAR(peak.lag / 48000 * 1000, 234.5, 0.5);
}

struct NoAnswerCase {
  const char* name;
  std::function<void(std::vector<float>& reference, std::vector<float>& clip)> make;
  const char* says;
};

const NoAnswerCase kNoAnswers[] = {
    {"unrelated music",
     [](std::vector<float>& r, std::vector<float>& c) {
       AddMusic(r, 48000, 0, 10, 0.3, 21);
       AddMusic(c, 48000, 0, 10, 0.3, 42);
     },
     "shares no sound"},
    {"unrelated noise",
     [](std::vector<float>& r, std::vector<float>& c) {
       AddNoise(r, 0.1, 1);
       AddNoise(c, 0.1, 2);
     },
     "shares no sound"},
    {"a silent reference", [](std::vector<float>&, std::vector<float>& c) { AddNoise(c, 0.1, 2); },
     "silent"},
    {"a steady tone fits every period",
     [](std::vector<float>& r, std::vector<float>& c) {
       AddTone(r, 48000, 0, 10, 440, 0.3);
       // A steady 440 Hz tone lines up again every period, about 2.27 ms, so many lags fit equally
       // well.
       AddTone(c, 48000, 0.1, 10, 440, 0.3);
     },
     "no correlation peak stands out"},
};

TEST(CrossCorrelator, GivesNoLagWithoutAPeakThatStandsOut) {
  for (const NoAnswerCase& c : kNoAnswers) {
    SCOPED_TRACE(c.name);
    std::vector<float> reference = Silence(10, 48000), clip = Silence(10, 48000);
    c.make(reference, clip);
    const CorrelationPeak peak = Correlate(reference, clip, 48000);
    EXPECT_FALSE(peak.found);
    // The failure text must name the reason, checked by substring.
    EXPECT_NE(peak.failure.find(c.says), std::string::npos) << peak.failure;
  }
}

}  // namespace
