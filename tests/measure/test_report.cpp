// The slider value for a lag, and the JSON line.
#include <gtest/gtest.h>

#include "measure/report.h"

namespace {

// One row of the slider table: a lag in milliseconds, whether the slider can hold it, the
// whole-millisecond setting, and what rounding leaves over.
struct SettingCase {
  double lagMs;
  bool fits;
  int32_t offsetMs;
  double remainderMs;
};

// The setting is the lag negated and rounded, halves away from zero, and the remainder is lag plus
// setting: 0.5 gives -1 and leaves -0.5. Lags up to 599.5 ms either way fit; 599.51 does not.
const SettingCase kSettings[] = {
    {120.02, true, -120, 0.02},  {-47.6, true, 48, 0.4},   {0.49, true, 0, 0.49},
    {0.5, true, -1, -0.5},       {-0.5, true, 1, 0.5},     {599.0, true, -599, 0.0},
    {599.4, true, -599, 0.4},    {599.5, true, -599, 0.5}, {-599.5, true, 599, -0.5},
    {599.51, false, 0, 0},       {-800, false, 0, 0},
};

TEST(SliderSettingFor, RoundsToAWholeMillisecondWithinTheSlidersReach) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.lagMs);
    const SliderSetting setting = SliderSettingFor(c.lagMs, 599);
    EXPECT_EQ(setting.fits, c.fits);
    // A lag beyond reach has no setting worth checking.
    if (!c.fits) continue;
    EXPECT_EQ(setting.offsetMs, c.offsetMs);
    EXPECT_NEAR(setting.remainderMs, c.remainderMs, 1e-9);
  }
}

TEST(MeasurementJson, HasItsFieldsAndANullBeyondTheSlider) {
  Measurement measurement;
  measurement.method = MeasureMethod::FlashBeep;
  measurement.sampleRate = 48000;
  // At 48000 Hz this lag is 0.1200208 × 48000 = 5761.0 samples, printed with two decimals.
  measurement.lagSeconds = 0.1200208;
  measurement.confidence = 0.987;
  measurement.events = 12;
  measurement.uncertaintySeconds = 0.0009;
  measurement.hasRegion = true;
  measurement.region = {0.75, 0.5, 0.125, 1.0 / 3};
  EXPECT_EQ(MeasurementJson(measurement),
            "{\"method\": \"flash-beep\", \"lagMs\": 120.021, \"lagSamples\": 5761.00, "
            "\"offsetMs\": -120, \"confidence\": 0.987, \"events\": 12, \"driftPpm\": null, "
            "\"lagOverTime\": [], \"alternatives\": [], \"uncertaintyMs\": 0.900, "
            "\"region\": [0.7500, 0.5000, 0.1250, 0.3333]}\n");
  measurement.method = MeasureMethod::Reference;
  // -800 ms lies beyond the 599 ms reach, so offsetMs is written as null.
  measurement.lagSeconds = -0.8;
  measurement.events = 0;
  measurement.uncertaintySeconds = 0;
  measurement.hasRegion = false;
  // Without a region the "region" key is left out entirely.
  EXPECT_EQ(MeasurementJson(measurement),
            "{\"method\": \"reference\", \"lagMs\": -800.000, \"lagSamples\": -38400.00, "
            "\"offsetMs\": null, \"confidence\": 0.987, \"events\": 0, \"driftPpm\": null, "
            "\"lagOverTime\": [], \"alternatives\": [], \"uncertaintyMs\": 0.000}\n");
  // Quotes inside the message are escaped, so the line stays one valid JSON object.
  EXPECT_EQ(FailureJson(MeasureMethod::Reference, "no \"peak\""),
            "{\"method\": \"reference\", \"error\": \"no \\\"peak\\\"\"}\n");
  // Control characters (a tab or a newline in a file's name) as their escapes.
  EXPECT_EQ(FailureJson(MeasureMethod::Reference, "a\tb\nc"),
            "{\"method\": \"reference\", \"error\": \"a\\u0009b\\u000ac\"}\n");
}

TEST(MeasurementJson, CarriesTheDriftTheRivalsAndThePeriod) {
  Measurement measurement;
  measurement.method = MeasureMethod::Reference;
  measurement.sampleRate = 48000;
  measurement.lagSeconds = 0.1;
  measurement.confidence = 0.9;
  DriftFit fit;
  fit.fitted = true;
  fit.intercept = 0.1;
  fit.slope = 50e-6;
  // With 50 ppm over 0 to 60 s, the lag grows from 100 ms through 101.5 ms at 30 s to 103 ms. One
  // frame of 1001/30000 s divided by 50e-6 gives 667.3 s within half a frame.
  measurement.drift = DriftReportFor(fit, 0, 60, 1001.0 / 30000);
  // Each point prints as [seconds, lag in ms], the lag scaled by 1000.
  measurement.lagOverTime = {{5, 0.10025}, {55, 0.10275}};
  EXPECT_EQ(MeasurementJson(measurement),
            "{\"method\": \"reference\", \"lagMs\": 100.000, \"lagSamples\": 4800.00, \"offsetMs\": -100, "
            "\"confidence\": 0.900, \"events\": 0, \"driftPpm\": 50.000, \"lagAtStartMs\": 100.000, "
            "\"lagAtMiddleMs\": 101.500, \"lagAtEndMs\": 103.000, \"withinHalfFrameSeconds\": 667.3, "
            "\"lagOverTime\": [[5.000, 100.250], [55.000, 102.750]], \"alternatives\": [], "
            "\"uncertaintyMs\": 0.000}\n");

  // No answer: the lags that fit alike, and the flashes' period.
  Measurement periodic;
  periodic.method = MeasureMethod::FlashBeep;
  // Rivals that fit alike are listed with their confidences, and the period follows in
  // milliseconds.
  periodic.alternatives = {{0.4013, 0.25}, {-0.5987, 0.25}};
  periodic.periodSeconds = 1;
  EXPECT_EQ(FailureJson(periodic, "no lag stands out"),
            "{\"method\": \"flash-beep\", \"error\": \"no lag stands out\", \"alternatives\": "
            "[{\"lagMs\": 401.300, \"confidence\": 0.250}, {\"lagMs\": -598.700, \"confidence\": 0.250}], "
            "\"periodMs\": 1000.000}\n");
}

}  // namespace
