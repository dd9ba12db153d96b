// `brisdale measure` on clips made here, against the lag each was made with: the
// flash-beep method on lossless clips at every common frame rate and on AAC in MP4,
// the reference method with noise and with a reference at another rate, and lags
// beyond the slider.
#include <gtest/gtest.h>

#include <cmath>

#include "measure/report.h"
#include "renderer/measure_command.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/sync_clips.h"

namespace {

// The parts of one measurement that the tests compare: the lag in milliseconds, the confidence,
// and the slider setting worked out from that lag and the slider's reach.
struct Measured {
  double lagMs = 0;
  double confidence = 0;
  SliderSetting setting;
};

// Runs the measure step inside this process rather than as a separate program. A status other than
// Found records a failure but still returns, so the caller's checks also run. The lag comes in
// seconds and is scaled to milliseconds: 0.1204 s becomes 120.4 ms.
Measured Measure(const std::string& clip, const std::string& reference = "") {
  MeasureOptions options;
  options.clip = clip;
  options.reference = reference;
  options.quiet = true;
  MeasureResult result;
  std::string error;
  const MeasureStatus status = RunMeasure(options, result, error);
  EXPECT_EQ(status, MeasureStatus::Found) << error << result.failure;
  Measured measured;
  measured.lagMs = result.measurement.lagSeconds * 1000;
  measured.confidence = result.measurement.confidence;
  measured.setting = SliderSettingFor(measured.lagMs, result.measurement.sliderReachMs);
  return measured;
}

// A frame rate as a fraction, rate over scale: 30000/1001 is about 29.97 frames a second.
struct FrameRate {
  int32_t rate;
  int32_t scale;
};

const FrameRate kAllFrameRates[] = {{24000, 1001}, {25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}, {60, 1}};

struct FlashBeepCase {
  const char* name;
  std::vector<ClipFormat> formats;  // taken by turns
  std::vector<FrameRate> frameRates;
  std::vector<double> lagsMs;
  double toleranceMs;
};

// The first case makes 6 rates times 6 lags, 36 clips, half in each lossless format. The second
// makes 2 times 5, 10 AAC clips, with a wider tolerance for the lossy sound.
const FlashBeepCase kFlashBeepCases[] = {
    {"lossless: FLAC in Matroska and PCM in QuickTime", {kLossless, kLosslessPcm},
     {std::begin(kAllFrameRates), std::end(kAllFrameRates)}, {-599, -333.3, -0.4, 120, 250.7, 599}, 0.5},
    {"AAC in MP4", {kAacInMp4}, {{25, 1}, {30000, 1001}}, {-599, -120, 0, 120, 599}, 1.5},
};

TEST(MeasureAccuracy, FlashBeepFindsTheLagTheClipWasMadeWith) {
  ScratchDirectory scratch;
  for (const FlashBeepCase& c : kFlashBeepCases) {
    double worst = 0;
    // Counts clips across all rates and lags of a case, so the formats alternate clip by clip
    // rather than rate by rate.
    size_t turn = 0;
    for (const FrameRate& fps : c.frameRates) {
      for (double lagMs : c.lagsMs) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << fps.rate << "/" << fps.scale << " fps, " << lagMs << " ms");
        const ClipFormat& format = c.formats[turn++ % c.formats.size()];
        const SyncTestPattern pattern = TestPattern(fps.rate, fps.scale, lagMs / 1000);
        const Measured measured = Measure(WritePatternClip(scratch.Path("clip"), pattern, format));
        EXPECT_NEAR(measured.lagMs, lagMs, c.toleranceMs);
        EXPECT_GT(measured.confidence, 0.9);
        // The largest error is only printed; the EXPECT_NEAR above decides the result.
        worst = std::max(worst, std::fabs(measured.lagMs - lagMs));
      }
    }
    std::printf("flash-beep, %s: largest error %.3f ms\n", c.name, worst);
  }
}

struct ReferenceCase {
  const char* name;
  int32_t referenceRate;
  ClipFormat format;
  std::vector<double> lagsMs;
  double toleranceMs;
};

// The clip's sound has noise 20 dB below it; the reference has none.
const ReferenceCase kReferenceCases[] = {
    {"noise 20 dB below", 48000, kLossless, {-1500, -333.3, 0.05, 87.6, 599.9}, 0.1},
    {"a 44.1 kHz reference against a 48 kHz clip in AAC", 44100, kAacInMp4, {-250.3, 120, 700}, 0.5},
};

TEST(MeasureAccuracy, ReferenceFindsTheLagTheClipWasMadeWith) {
  ScratchDirectory scratch;
  for (const ReferenceCase& c : kReferenceCases) {
    // The reference is written once per case at that case's rate. Every lag's clip is written to
    // one path and measured against it.
    WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, 8, c.referenceRate);
    double worst = 0;
    for (double lagMs : c.lagsMs) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lagMs << " ms");
      const std::string clip = WriteLaggingClip(scratch.Path("clip"), SoundKind::Busy, 8, lagMs / 1000, -20, c.format);
      const Measured measured = Measure(clip, scratch.Path("reference.wav"));
      EXPECT_NEAR(measured.lagMs, lagMs, c.toleranceMs);
      worst = std::max(worst, std::fabs(measured.lagMs - lagMs));
    }
    std::printf("reference, %s: largest error %.4f ms\n", c.name, worst);
  }
}

// Both methods measure a lag of 0.8 s, 800 ms, one late and one early. The lag is still reported,
// but no slider value reaches it.
TEST(MeasureAccuracy, ALagBeyondTheSliderIsMeasuredAndHasNoSliderValue) {
  ScratchDirectory scratch;
  const std::string flashing = WritePatternClip(scratch.Path("flashing"), TestPattern(30000, 1001, 0.8), kLossless);
  WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, 8, 48000);
  const std::string lagging = WriteLaggingClip(scratch.Path("lagging"), SoundKind::Busy, 8, -0.8, 0, kLossless);
  const Measured late = Measure(flashing), early = Measure(lagging, scratch.Path("reference.wav"));
  EXPECT_NEAR(late.lagMs, 800, 0.5);
  EXPECT_NEAR(early.lagMs, -800, 0.5);
  EXPECT_FALSE(late.setting.fits);
  EXPECT_FALSE(early.setting.fits);
}

}  // namespace
