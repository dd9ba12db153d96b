/*
 * Turns a finished Measurement into what the measure command prints: a few lines of text for a
 * person, or one JSON object per line, plus the messages for a failed measurement.
 * SliderSettingFor, MethodName and the private JSON helpers are shared by the text and JSON forms.
 * The Take functions fill a Measurement from a flash-beep alignment or a correlation peak before
 * either form is written. TakeFlashBeepAnswer scales the confidence already in the measurement, so
 * the lag and confidence must be in place first, as TakeAlignment puts them.
 */
#include "measure/report.h"

#include <algorithm>
#include <cmath>

#include "measure/format.h"
#include "measure/median.h"

std::string SoundAgainstPicture(double lagMs) {
  // The 0.005 ms bound matches the %+.2f ms display: 0.004 prints as +0.00 and counts as on the
  // picture, while 0.006 prints as +0.01 and comes after it.
  return std::fabs(lagMs) < 0.005 ? "the sound is on the picture"
         : lagMs > 0              ? "the sound comes after the picture"
                                  : "the sound comes before the picture";
}

SliderSetting SliderSettingFor(double lagMs, int32_t reachMs) {
  SliderSetting setting;
  const double reach = reachMs;
  // Written as a negated <= so that a NaN lag, for which every comparison is false, also returns
  // the not-fitting default. With a reach of 599 the bound is 599.5 ms.
  if (!(std::fabs(lagMs) <= reach + 0.5)) return setting;
  // std::round takes halves away from zero, then the clamp keeps the value on the slider: lag 12.4
  // gives -12 and leaves 0.4; lag 599.5 rounds to 600, is clamped to -599 and leaves 0.5.
  const double offset = std::fmax(-reach, std::fmin(reach, -std::round(lagMs)));
  setting.fits = true;
  setting.offsetMs = static_cast<int32_t>(offset);
  setting.remainderMs = lagMs + offset;
  return setting;
}

const char* MethodName(MeasureMethod method) {
  // Event breaks out to the shared return after the switch, which also answers for any other
  // value.
  switch (method) {
    case MeasureMethod::FlashBeep:
      return "flash-beep";
    case MeasureMethod::Reference:
      return "reference";
    case MeasureMethod::Event:
      break;
  }
  return "event";
}

DriftReport DriftReportFor(const DriftFit& fit, double startSeconds, double endSeconds, double frameSeconds) {
  DriftReport report;
  // With no fitted line the report keeps its defaults with measured false, and both outputs then
  // leave the drift out or write it as null.
  if (!fit.fitted) return report;
  report.measured = true;
  // The slope is seconds of lag per second, so times a million it is ppm: a slope of 2e-6 reports
  // 2 ppm.
  report.ppm = fit.slope * 1e6;
  report.startSeconds = startSeconds;
  report.endSeconds = endSeconds;
  report.lagAtStart = fit.LagAt(startSeconds);
  report.lagAtMiddle = fit.LagAt((startSeconds + endSeconds) / 2);
  report.lagAtEnd = fit.LagAt(endSeconds);
  // The tolerance passed is half the frame period, about 0.0167 s for a 30 fps clip.
  report.withinHalfFrameSeconds = SecondsWithinHalfFrame(fit.slope, frameSeconds / 2);
  return report;
}

namespace {

std::string JsonNumber(const char* format, double value) {
  // JSON has no NaN or infinity, so a non-finite value is written as null instead of whatever the
  // format would print.
  return std::isfinite(value) ? FormatValue(format, value) : std::string("null");
}

// , "alternatives": [...] and , "periodMs": N when there is a period.
std::string AlternativesJson(const Measurement& measurement) {
  // The array is always written, empty when there are no alternatives; each lag is turned from
  // seconds to milliseconds.
  std::string json = ", \"alternatives\": [";
  for (size_t i = 0; i < measurement.alternatives.size(); ++i) {
    const LagAlternative& alternative = measurement.alternatives[i];
    json += std::string(i > 0 ? ", " : "") + "{\"lagMs\": " + FormatValue("%.3f", alternative.lagSeconds * 1000) +
            ", \"confidence\": " + FormatValue("%.3f", alternative.confidence) + "}";
  }
  json += "]";
  // periodMs is left out, not written as null, when the period is zero or negative.
  if (measurement.periodSeconds > 0) json += ", \"periodMs\": " + FormatValue("%.3f", measurement.periodSeconds * 1000);
  return json;
}

std::string DriftJson(const Measurement& measurement) {
  const DriftReport& drift = measurement.drift;
  // driftPpm is always present, null without a fitted line, while the four lag keys appear only
  // with a measured drift.
  std::string json = ", \"driftPpm\": " + (drift.measured ? FormatValue("%.3f", drift.ppm) : std::string("null"));
  if (drift.measured) {
    json += ", \"lagAtStartMs\": " + FormatValue("%.3f", drift.lagAtStart * 1000) +
            ", \"lagAtMiddleMs\": " + FormatValue("%.3f", drift.lagAtMiddle * 1000) +
            ", \"lagAtEndMs\": " + FormatValue("%.3f", drift.lagAtEnd * 1000) +
            ", \"withinHalfFrameSeconds\": " + JsonNumber("%.1f", drift.withinHalfFrameSeconds);
  }
  // lagOverTime is always written, possibly empty; each pair is [time in seconds, lag in
  // milliseconds].
  json += ", \"lagOverTime\": [";
  for (size_t i = 0; i < measurement.lagOverTime.size(); ++i) {
    const LagPoint& point = measurement.lagOverTime[i];
    json += std::string(i > 0 ? ", " : "") + "[" + FormatValue("%.3f", point.time) + ", " +
            FormatValue("%.3f", point.lag * 1000) + "]";
  }
  return json + "]";
}

}  // namespace

std::string AlternativesText(const std::vector<LagAlternative>& alternatives) {
  std::string text;
  // An empty list yields an empty string; entries are joined by commas with no trailing separator.
  for (size_t i = 0; i < alternatives.size(); ++i) {
    text += std::string(i > 0 ? ", " : "") + FormatValue("%+.1f ms", alternatives[i].lagSeconds * 1000) + " (" +
            FormatValue("%.2f", alternatives[i].confidence) + ")";
  }
  return text;
}

namespace {

std::string RegionJson(const PictureRegion& region) {
  // Four fractions at four decimals: a region {0.5, 0.1, 0.25, 0.2} gives [0.5000, 0.1000, 0.2500,
  // 0.2000].
  return FormatValue("[%.4f, ", region.x) + FormatValue("%.4f, ", region.y) + FormatValue("%.4f, ", region.width) +
         FormatValue("%.4f]", region.height);
}

}  // namespace

std::string MeasurementJson(const Measurement& measurement) {
  // lagSamples uses seconds times the rate, so 0.0125 s at 48000 Hz is written as 600.00.
  const double lagMs = measurement.lagSeconds * 1000;
  const SliderSetting setting = SliderSettingFor(lagMs, measurement.sliderReachMs);
  // MethodName returns one of three fixed words, so it goes between quotes without JsonString.
  // offsetMs is null when the lag lies beyond the slider's reach, and the closing newline makes
  // each report one line.
  return std::string("{\"method\": \"") + MethodName(measurement.method) + "\", \"lagMs\": " +
         FormatValue("%.3f", lagMs) + ", \"lagSamples\": " +
         FormatValue("%.2f", measurement.lagSeconds * measurement.sampleRate) + ", \"offsetMs\": " +
         (setting.fits ? std::to_string(setting.offsetMs) : std::string("null")) +
         ", \"confidence\": " + FormatValue("%.3f", measurement.confidence) +
         ", \"events\": " + std::to_string(measurement.events) + DriftJson(measurement) +
         AlternativesJson(measurement) +
         ", \"uncertaintyMs\": " + FormatValue("%.3f", measurement.uncertaintySeconds * 1000) +
         (measurement.hasRegion ? ", \"region\": " + RegionJson(measurement.region) : std::string()) + "}\n";
}

std::string FailureJson(MeasureMethod method, const std::string& error) {
  // The method name is a fixed word and goes in bare, while the error text, which can hold
  // anything, goes through JsonString.
  return std::string("{\"method\": \"") + MethodName(method) + "\", \"error\": " + JsonString(error) + "}\n";
}

std::string FailureJson(const Measurement& measurement, const std::string& error) {
  // Unlike the other overload, this one keeps the alternatives and any period, such as
  // TakeAlignment fills when no lag was found, but still writes no lag.
  return std::string("{\"method\": \"") + MethodName(measurement.method) + "\", \"error\": " + JsonString(error) +
         AlternativesJson(measurement) + "}\n";
}

std::string MeasurementText(const Measurement& measurement, const std::string& clipName) {
  const double lagMs = measurement.lagSeconds * 1000;
  const SliderSetting setting = SliderSettingFor(lagMs, measurement.sliderReachMs);
  // Any method other than the two named ones gets the events heading.
  std::string text = "brisdale measure: " + clipName +
                     (measurement.method == MeasureMethod::FlashBeep   ? ", by its flashes and beeps\n"
                      : measurement.method == MeasureMethod::Reference ? ", against the reference\n"
                                                                       : ", by the events shown\n");
  // For example +12.50 ms = +600.0 samples at 48000 Hz: the sound comes after the picture.
  text += "  lag         " + FormatValue("%+.2f ms", lagMs) + " = " +
          FormatValue("%+.1f samples", measurement.lagSeconds * measurement.sampleRate) + " at " +
          std::to_string(measurement.sampleRate) + " Hz: " + SoundAgainstPicture(lagMs) + "\n";
  // Only one of the two slider lines is written: a 700 ms lag with a reach of 599 gets only the
  // cannot-correct line.
  if (setting.fits) {
    text += "  音ずれ      " + std::to_string(setting.offsetMs) + " corrects it; " +
            FormatValue("%+.2f ms", setting.remainderMs) + " remains\n";
  } else {
    text += "  音ずれ      cannot correct it: the slider reaches " + std::to_string(measurement.sliderReachMs) +
            " ms either way\n";
  }
  // Left out when the uncertainty is zero, its default for methods that never set it.
  if (measurement.uncertaintySeconds > 0) {
    text += "  uncertain   " + FormatValue("±%.2f ms", measurement.uncertaintySeconds * 1000) +
            ": how far the lag may lie from this\n";
  }
  text += "  confidence  " + FormatValue("%.2f", measurement.confidence) + ": " + measurement.basis + "\n";
  if (measurement.hasRegion) {
    const PictureRegion& r = measurement.region;
    // Fractions become whole percentages, and %% prints a literal percent sign, so a width of 0.25
    // reads 25%.
    text += "  region      " + FormatValue("%.0f%%", r.width * 100) + " x " + FormatValue("%.0f%%", r.height * 100) +
            " of the picture, " + FormatValue("%.0f%%", r.x * 100) + " from its left and " +
            FormatValue("%.0f%%", r.y * 100) + " from its top: where the flashes were timed\n";
  }
  const DriftReport& drift = measurement.drift;
  if (drift.measured) {
    text += "  drift       " + FormatValue("%+.1f ppm", drift.ppm) + ": the lag is " +
            FormatValue("%+.2f ms", drift.lagAtStart * 1000) + " at the start, " +
            FormatValue("%+.2f ms", drift.lagAtMiddle * 1000) + " in the middle, " +
            FormatValue("%+.2f ms", drift.lagAtEnd * 1000) + " at the end\n";
    // Dropped when the time is not finite, the same values the JSON writes as null.
    text += std::isfinite(drift.withinHalfFrameSeconds)
                ? "  one 音ずれ value stays within half a frame for " +
                      FormatValue("%.0f s", drift.withinHalfFrameSeconds) + "\n"
                : std::string();
  }
  if (!measurement.alternatives.empty()) {
    text += "  also fits   " + AlternativesText(measurement.alternatives) + "\n";
  }
  // Notes come last, one indented line each, in the order the Take functions pushed them.
  for (const std::string& note : measurement.notes) text += "  " + note + "\n";
  return text;
}

void TakeAlignment(const FlashBeepAlignment& alignment, double soundSeconds, double frameSeconds,
                   Measurement& measurement) {
  // Cleared first, so a second call replaces the alternatives instead of adding to them.
  measurement.alternatives.clear();
  // When the alignment was found, its first candidate is skipped and only the rest become
  // alternatives; when it was not found, every candidate is kept.
  for (size_t i = alignment.found ? 1 : 0; i < alignment.candidates.size(); ++i) {
    measurement.alternatives.push_back({alignment.candidates[i].lag, alignment.candidates[i].confidence});
  }
  // The period, drift and lags over time are taken whether or not a lag was found, so a failure
  // report can still show them.
  measurement.periodSeconds = alignment.period;
  measurement.drift = DriftReportFor(alignment.drift, 0, soundSeconds, frameSeconds);
  measurement.lagOverTime = alignment.lagOverTime;
  // Without a found lag, lagSeconds, confidence and events keep whatever they held before.
  if (!alignment.found) return;
  measurement.lagSeconds = alignment.lag;
  measurement.confidence = alignment.confidence;
  measurement.events = static_cast<int32_t>(alignment.pairs.size());
}

// How far the lag may be out because the flashes could not be timed exactly (a rolling
// shutter): the median of the paired flashes' own uncertainties. Beyond the slider's
// step, the confidence falls with it, and a note says so.
static void TakeFlashUncertainty(const FlashSearch& flashes, const FlashBeepAlignment& alignment, Measurement& measurement) {
  std::vector<double> uncertainties;
  for (const FlashBeepPair& pair : alignment.pairs) {
    // Each pair's flash is looked up by exact equality among the found flash times. Its index
    // selects the matching entry of the uncertainties list, and a pair whose flash is not there
    // adds nothing.
    const auto at = std::find(flashes.flashTimes.begin(), flashes.flashTimes.end(), pair.flash);
    if (at != flashes.flashTimes.end()) {
      uncertainties.push_back(flashes.uncertainties[static_cast<size_t>(at - flashes.flashTimes.begin())]);
    }
  }
  measurement.uncertaintySeconds = Median(uncertainties);
  const double step = 0.001;
  // Confidence is scaled only above 1 ms, by step over uncertainty: 4 ms multiplies it by 0.25,
  // while 0.8 ms leaves it as it is.
  if (measurement.uncertaintySeconds > step) {
    measurement.confidence *= step / measurement.uncertaintySeconds;
    measurement.notes.push_back("the flashes' first frames do not show when in the frame they began (a rolling "
                                "shutter): the lag holds to " +
                                FormatValue("±%.1f ms", measurement.uncertaintySeconds * 1000) + " only");
  }
}

void TakePeak(const CorrelationPeak& peak, int32_t rate, int32_t searchMs, double frameSeconds,
              Measurement& measurement) {
  // peak.lag is in samples, so 480 at 48000 Hz is 0.01 s.
  measurement.lagSeconds = peak.lag / rate;
  measurement.confidence = peak.confidence;
  // The basis cites the line fit when there is one, and otherwise how far the single peak stands
  // out.
  if (peak.drift.fitted) {
    measurement.basis = std::to_string(peak.drift.inliers) + " of " + std::to_string(peak.lagOverTime.size()) +
                        " stretches of the two sounds, correlated one by one, lie on one line of lag over time";
  } else {
    // The coefficient is shown as a magnitude, so a match with the sound upside down, noted below,
    // reads as alike as an upright one.
    measurement.basis = "the correlation peak stands " + FormatValue("%.1f", peak.prominence) +
                        " times as high as any other within ±" + std::to_string(searchMs) +
                        " ms; the two sounds are alike there to " + FormatValue("%.2f", std::fabs(peak.coefficient));
  }
  // The drift is reported over the overlap of the two sounds, from 0 to overlapSeconds.
  measurement.drift = DriftReportFor(peak.drift, 0, peak.overlapSeconds, frameSeconds);
  measurement.lagOverTime = peak.lagOverTime;
  if (peak.inverted) measurement.notes.push_back("the clip's sound is the reference's upside down");
}

std::string NoFlashesMessage(const std::string& clip, const FlashSearch& flashes, bool regionGiven) {
  // regionGiven only changes the wording, so one message serves both a whole-picture search and a
  // region search.
  return "no flashes: no part of " + std::string(regionGiven ? "the region given" : "the picture") + " of " + clip +
         " lights up sharply now and then (its brightness " + FormatValue("%.2f", flashes.level) +
         ", the brightest frame " + FormatValue("%.2f", flashes.peak) + ", of 1)";
}

bool TakeFlashBeepAnswer(const FlashSearch& flashes, const FlashBeepAlignment& alignment, int32_t searchMs,
                         Measurement& measurement, std::string& failure) {
  // The basis is written before the uncertainty is taken, so it describes the pairs and their
  // spread however the confidence is scaled afterwards.
  measurement.basis = std::to_string(alignment.pairs.size()) + " of " + std::to_string(alignment.expected) +
                      " flashes have their beep at this lag, and their own lags spread " +
                      FormatValue("%.2f ms", alignment.spread * 1000) + " (standard deviation)";
  TakeFlashUncertainty(flashes, alignment, measurement);
  // This test must follow TakeFlashUncertainty, because only then does the confidence include the
  // rolling shutter. A rejected answer sets failure, returns false and adds no period note.
  if (measurement.confidence <= kLeastConfidence) {
    failure = "the flashes agree on a lag of " + FormatValue("%+.1f ms", alignment.lag * 1000) + " ± " +
              FormatValue("%.1f ms", measurement.uncertaintySeconds * 1000) + " only (confidence " +
              FormatValue("%.2f", measurement.confidence) +
              "): their first frames do not show when in the frame they began (a rolling shutter)";
    return false;
  }
  // A zero period, meaning the flashes do not repeat steadily, adds no note.
  if (alignment.period > 0) {
    measurement.notes.push_back("the flashes come every " + FormatValue("%.1f ms", alignment.period * 1000) +
                                "; no lag a whole period away lies within ±" + std::to_string(searchMs) + " ms");
  }
  return true;
}
