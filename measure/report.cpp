#include "measure/report.h"

#include <cmath>

#include "measure/format.h"

std::string SoundAgainstPicture(double lagMs) {
  return std::fabs(lagMs) < 0.005 ? "the sound is on the picture"
         : lagMs > 0              ? "the sound comes after the picture"
                                  : "the sound comes before the picture";
}

SliderSetting SliderSettingFor(double lagMs, int32_t reachMs) {
  SliderSetting setting;
  const double reach = reachMs;
  if (!(std::fabs(lagMs) <= reach + 0.5)) return setting;
  const double offset = std::fmax(-reach, std::fmin(reach, -std::round(lagMs)));
  setting.fits = true;
  setting.offsetMs = static_cast<int32_t>(offset);
  setting.remainderMs = lagMs + offset;
  return setting;
}

const char* MethodName(MeasureMethod method) {
  return method == MeasureMethod::FlashBeep ? "flash-beep" : "reference";
}

namespace {

std::string RegionJson(const PictureRegion& region) {
  return FormatValue("[%.4f, ", region.x) + FormatValue("%.4f, ", region.y) + FormatValue("%.4f, ", region.width) +
         FormatValue("%.4f]", region.height);
}

}  // namespace

std::string MeasurementJson(const Measurement& measurement) {
  const double lagMs = measurement.lagSeconds * 1000;
  const SliderSetting setting = SliderSettingFor(lagMs, measurement.sliderReachMs);
  return std::string("{\"method\": \"") + MethodName(measurement.method) + "\", \"lagMs\": " +
         FormatValue("%.3f", lagMs) + ", \"lagSamples\": " +
         FormatValue("%.2f", measurement.lagSeconds * measurement.sampleRate) + ", \"offsetMs\": " +
         (setting.fits ? std::to_string(setting.offsetMs) : std::string("null")) +
         ", \"confidence\": " + FormatValue("%.3f", measurement.confidence) +
         ", \"events\": " + std::to_string(measurement.events) +
         ", \"uncertaintyMs\": " + FormatValue("%.3f", measurement.uncertaintySeconds * 1000) +
         (measurement.hasRegion ? ", \"region\": " + RegionJson(measurement.region) : std::string()) + "}\n";
}

std::string FailureJson(MeasureMethod method, const std::string& error) {
  return std::string("{\"method\": \"") + MethodName(method) + "\", \"error\": " + JsonString(error) + "}\n";
}

std::string MeasurementText(const Measurement& measurement, const std::string& clipName) {
  const double lagMs = measurement.lagSeconds * 1000;
  const SliderSetting setting = SliderSettingFor(lagMs, measurement.sliderReachMs);
  std::string text = "brisdale measure: " + clipName +
                     (measurement.method == MeasureMethod::FlashBeep ? ", by its flashes and beeps\n"
                                                                     : ", against the reference\n");
  text += "  lag         " + FormatValue("%+.2f ms", lagMs) + " = " +
          FormatValue("%+.1f samples", measurement.lagSeconds * measurement.sampleRate) + " at " +
          std::to_string(measurement.sampleRate) + " Hz: " + SoundAgainstPicture(lagMs) + "\n";
  if (setting.fits) {
    text += "  音ずれ      " + std::to_string(setting.offsetMs) + " corrects it; " +
            FormatValue("%+.2f ms", setting.remainderMs) + " remains\n";
  } else {
    text += "  音ずれ      cannot correct it: the slider reaches " + std::to_string(measurement.sliderReachMs) +
            " ms either way\n";
  }
  if (measurement.uncertaintySeconds > 0) {
    text += "  uncertain   " + FormatValue("±%.2f ms", measurement.uncertaintySeconds * 1000) +
            ": how far the lag may lie from this\n";
  }
  text += "  confidence  " + FormatValue("%.2f", measurement.confidence) + ": " + measurement.basis + "\n";
  if (measurement.hasRegion) {
    const PictureRegion& r = measurement.region;
    text += "  region      " + FormatValue("%.0f%%", r.width * 100) + " x " + FormatValue("%.0f%%", r.height * 100) +
            " of the picture, " + FormatValue("%.0f%%", r.x * 100) + " from its left and " +
            FormatValue("%.0f%%", r.y * 100) + " from its top: where the flashes were timed\n";
  }
  for (const std::string& note : measurement.notes) text += "  " + note + "\n";
  return text;
}
