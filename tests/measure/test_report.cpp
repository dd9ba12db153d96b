// The slider value for a lag, and the JSON line.
#include <gtest/gtest.h>

#include "measure/report.h"

namespace {

struct SettingCase {
  double lagMs;
  bool fits;
  int32_t offsetMs;
  double remainderMs;
};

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
    if (!c.fits) continue;
    EXPECT_EQ(setting.offsetMs, c.offsetMs);
    EXPECT_NEAR(setting.remainderMs, c.remainderMs, 1e-9);
  }
}

TEST(MeasurementJson, HasItsFieldsAndANullBeyondTheSlider) {
  Measurement measurement;
  measurement.method = MeasureMethod::FlashBeep;
  measurement.sampleRate = 48000;
  measurement.lagSeconds = 0.1200208;
  measurement.confidence = 0.987;
  measurement.events = 12;
  measurement.uncertaintySeconds = 0.0009;
  measurement.hasRegion = true;
  measurement.region = {0.75, 0.5, 0.125, 1.0 / 3};
  EXPECT_EQ(MeasurementJson(measurement),
            "{\"method\": \"flash-beep\", \"lagMs\": 120.021, \"lagSamples\": 5761.00, "
            "\"offsetMs\": -120, \"confidence\": 0.987, \"events\": 12, \"uncertaintyMs\": 0.900, "
            "\"region\": [0.7500, 0.5000, 0.1250, 0.3333]}\n");
  measurement.method = MeasureMethod::Reference;
  measurement.lagSeconds = -0.8;
  measurement.events = 0;
  measurement.uncertaintySeconds = 0;
  measurement.hasRegion = false;
  EXPECT_EQ(MeasurementJson(measurement),
            "{\"method\": \"reference\", \"lagMs\": -800.000, \"lagSamples\": -38400.00, "
            "\"offsetMs\": null, \"confidence\": 0.987, \"events\": 0, \"uncertaintyMs\": 0.000}\n");
  EXPECT_EQ(FailureJson(MeasureMethod::Reference, "no \"peak\""),
            "{\"method\": \"reference\", \"error\": \"no \\\"peak\\\"\"}\n");
  // Control characters (a tab or a newline in a file's name) as their escapes.
  EXPECT_EQ(FailureJson(MeasureMethod::Reference, "a\tb\nc"),
            "{\"method\": \"reference\", \"error\": \"a\\u0009b\\u000ac\"}\n");
}

}  // namespace
