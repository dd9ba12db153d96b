#pragma once
// What `brisdale measure` says: the lag, the "音ずれ" slider value that corrects it,
// and how sure it is; as a few lines for a person, or as one JSON object.

#include <cstdint>
#include <string>
#include <vector>

#include "measure/correlation.h"
#include "measure/drift.h"
#include "measure/flash_beep.h"
#include "measure/flashes.h"

// flash-beep: flashes and beeps; reference: against another recording's sound;
// event: moments the user points at in the picture, against the sound's onsets.
enum class MeasureMethod { FlashBeep, Reference, Event };

// Another lag that fits, with the confidence it would have.
struct LagAlternative {
  double lagSeconds = 0;
  double confidence = 0;
};

// How the lag changes over the recording, when it was measured: the fitted line's
// slope, and its lag at the start, the middle and the end.
struct DriftReport {
  bool measured = false;
  double ppm = 0;               // the lag grows by this many microseconds a second
  double startSeconds = 0;      // the recording's start and end
  double endSeconds = 0;
  double lagAtStart = 0;        // seconds
  double lagAtMiddle = 0;
  double lagAtEnd = 0;
  double withinHalfFrameSeconds = 0;  // how long one correction stays within half a frame
};

// The report of a fitted line over [startSeconds, endSeconds]; frameSeconds: the
// clip's frame period.
DriftReport DriftReportFor(const DriftFit& fit, double startSeconds, double endSeconds, double frameSeconds);

struct Measurement {
  MeasureMethod method = MeasureMethod::FlashBeep;
  int32_t sampleRate = 0;  // the clip's sound, Hz
  double lagSeconds = 0;   // how much later the clip's sound comes than it should
  double confidence = 0;   // 0 to 1
  int32_t events = 0;      // flash-beep pairs used; 0 for the reference method
  int32_t sliderReachMs = 599;  // the "音ずれ" slider's largest magnitude, from the plug-in's table
  std::string basis;       // what the confidence rests on, a few words
  std::vector<std::string> notes;  // anything else the person must know, a line each
  std::vector<LagAlternative> alternatives;  // other lags that fit, best first
  double periodSeconds = 0;  // the events' steady interval, when they repeat; else 0
  DriftReport drift;
  std::vector<LagPoint> lagOverTime;  // the lags measured along the recording
  double uncertaintySeconds = 0;   // how far the lag may lie from lagSeconds, beyond its spread
  bool hasRegion = false;          // flash-beep: the part of the picture the flashes were timed from
  PictureRegion region;
};

// The slider value that puts the sound back: offsetMs = -lag rounded to a whole
// millisecond (halves away from zero), for a lag within the slider's reach plus half
// a millisecond either way; a lag of reach + 0.5 ms itself takes the slider's end.
// reachMs: the slider's largest magnitude (599).
struct SliderSetting {
  bool fits = false;
  int32_t offsetMs = 0;    // when it fits
  double remainderMs = 0;  // lag + offsetMs: what the slider leaves, when it fits
};
SliderSetting SliderSettingFor(double lagMs, int32_t reachMs);

const char* MethodName(MeasureMethod method);  // "flash-beep", "reference" or "event"

// "the sound comes after the picture", "... before ...", or "the sound is on the
// picture" for a lag that shows as 0.00 ms.
std::string SoundAgainstPicture(double lagMs);

// {"method", "lagMs", "lagSamples", "offsetMs" (integer or null), "confidence", "events",
// "driftPpm" (number or null), "lagOverTime" ([seconds, ms] pairs), "alternatives"
// ([{"lagMs", "confidence"}]), and where they apply "lagAtStartMs", "lagAtMiddleMs",
// "lagAtEndMs", "withinHalfFrameSeconds" (null for no drift) and "periodMs",
// "uncertaintyMs", and "region": [x, y, width, height] as fractions of the picture
// when there is one}
std::string MeasurementJson(const Measurement& measurement);
// {"method", "error"}: a measurement that gave no answer.
std::string FailureJson(MeasureMethod method, const std::string& error);
// The same, with the lags that fit as well ("alternatives") and "periodMs" when the
// measurement has them.
std::string FailureJson(const Measurement& measurement, const std::string& error);
// A line that names the candidates: "+401.3 ms (0.25), -598.7 ms (0.25)".
std::string AlternativesText(const std::vector<LagAlternative>& alternatives);
// Lines for a person, each ending in a newline.
std::string MeasurementText(const Measurement& measurement, const std::string& clipName);

// The alignment's lag, confidence, rivals and drift into the measurement (the lag only
// when it was found); soundSeconds: the sound's length, frameSeconds: the frame period.
void TakeAlignment(const FlashBeepAlignment& alignment, double soundSeconds, double frameSeconds,
                   Measurement& measurement);


// A correlation peak that was found into the measurement: the lag (in the middle of the
// recording where the drift was measured), its confidence and what it rests on, the
// drift and the lags over time. rate: the sounds' sample rate; searchMs: the search.
void TakePeak(const CorrelationPeak& peak, int32_t rate, int32_t searchMs, double frameSeconds,
              Measurement& measurement);

// "no flashes: ..." for a clip in whose picture (or in the region given) none were found.
std::string NoFlashesMessage(const std::string& clip, const FlashSearch& flashes, bool regionGiven);

// The flash-beep answer from an alignment that was found: what it rests on, the
// flashes' uncertainty, and the note on a steady pattern. False, with `failure` set,
// when the uncertainty leaves a confidence of one half or less: the flashes agree on a
// lag, but not on where within their frames they began (a rolling shutter).
bool TakeFlashBeepAnswer(const FlashSearch& flashes, const FlashBeepAlignment& alignment, int32_t searchMs,
                         Measurement& measurement, std::string& failure);
