// The page's way into the measuring core: a few C functions that take what the page
// decoded (each frame's time and its brightness by cells, the sound mixed to one
// channel) and return the answer as JSON text, made by the same report code as `brisdale measure
// --json`, with what the page needs to draw it beside it.
//
// One measurement at a time: Begin, then the Add calls as the page decodes, then
// Finish, whose text stays valid until the next Begin.

#include <emscripten/emscripten.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "measure/correlation.h"
#include "measure/flash_beep.h"
#include "measure/flashes.h"
#include "measure/format.h"
#include "measure/onsets.h"
#include "measure/report.h"

namespace {

struct Session {
  int32_t sampleRate = 0;
  int32_t searchMs = 2000;
  int32_t reachMs = 599;
  CellSeries cells;
  std::unique_ptr<OnsetFinder> onsets;
  std::unique_ptr<CrossCorrelator> correlator;
  std::string answer;
};

Session session;

std::string Numbers(const std::vector<double>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + FormatValue("%.6f", values[i]);
  return text + "]";
}

// MeasurementJson's object with the page's own keys added before its closing brace.
std::string WithExtras(const Measurement& measurement, const std::string& extras) {
  std::string json = MeasurementJson(measurement);
  const size_t brace = json.rfind('}');
  std::string notes = "[";
  for (size_t i = 0; i < measurement.notes.size(); ++i) notes += (i ? ", " : "") + JsonString(measurement.notes[i]);
  notes += "]";
  return json.substr(0, brace) + ", \"basis\": " + JsonString(measurement.basis) + ", \"notes\": " + notes +
         ", \"soundAgainstPicture\": " + JsonString(SoundAgainstPicture(measurement.lagSeconds * 1000)) + extras +
         "}";
}

// FailureJson's object with a short kind the page translates.
std::string Failure(MeasureMethod method, const std::string& kind, const std::string& error) {
  std::string json = FailureJson(method, error);
  return json.substr(0, json.rfind('}')) + ", \"kind\": " + JsonString(kind) + "}";
}

Measurement Base(MeasureMethod method) {
  Measurement measurement;
  measurement.method = method;
  measurement.sampleRate = session.sampleRate;
  measurement.sliderReachMs = session.reachMs;
  return measurement;
}

void Reset(int32_t sampleRate, int32_t searchMs, int32_t reachMs) {
  session = Session();
  session.sampleRate = sampleRate;
  session.searchMs = searchMs;
  session.reachMs = reachMs;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* bm_alloc(int32_t bytes) { return std::malloc(static_cast<size_t>(bytes)); }
EMSCRIPTEN_KEEPALIVE void bm_free(void* pointer) { std::free(pointer); }

// ---- Flash-beep: the frames and the clip's sound, then the alignment.

EMSCRIPTEN_KEEPALIVE void bm_flash_beep_begin(int32_t sampleRate, int32_t searchMs, int32_t reachMs) {
  Reset(sampleRate, searchMs, reachMs);
  session.onsets.reset(new OnsetFinder(sampleRate));
  session.cells.columns = kCellColumns;
  session.cells.rows = kCellRows;
}

// The grid the page takes each frame's brightness in.
EMSCRIPTEN_KEEPALIVE int32_t bm_cell_columns() { return kCellColumns; }
EMSCRIPTEN_KEEPALIVE int32_t bm_cell_rows() { return kCellRows; }

// A frame at `seconds` from the first: kCellColumns * kCellRows brightness values, 0 to 1,
// row by row from the top left.
EMSCRIPTEN_KEEPALIVE void bm_add_frame(double seconds, const double* cells) {
  AddCellFrame(session.cells, seconds, cells);
}

EMSCRIPTEN_KEEPALIVE void bm_add_sound(const float* samples, int32_t count) {
  session.onsets->Add(samples, count);
}

// frameSeconds: the picture's frame period.
EMSCRIPTEN_KEEPALIVE const char* bm_flash_beep_finish(const char* clipName, double frameSeconds) {
  const MeasureMethod method = MeasureMethod::FlashBeep;
  session.cells.frameSeconds = frameSeconds;
  const FlashSearch flashes = FindFlashes(session.cells);
  if (flashes.flashTimes.empty()) {
    session.answer = Failure(method, "no-flashes", NoFlashesMessage(clipName, flashes, false));
    return session.answer.c_str();
  }
  std::vector<double> onsets;
  for (const Onset& onset : session.onsets->onsets()) onsets.push_back(onset.sample / session.sampleRate);
  const double soundSeconds = static_cast<double>(session.onsets->length()) / session.sampleRate;
  const FlashBeepAlignment alignment =
      AlignFlashesAndBeeps(flashes.flashTimes, onsets, soundSeconds, session.searchMs / 1000.0);
  Measurement measurement = Base(method);
  measurement.hasRegion = true;
  measurement.region = flashes.region;
  TakeAlignment(alignment, soundSeconds, frameSeconds, measurement);
  if (!alignment.found) {
    const std::string kind = onsets.empty() ? "no-beeps" : "no-agreement";
    session.answer = Failure(method, kind, alignment.failure);
    return session.answer.c_str();
  }
  std::string failure;
  if (!TakeFlashBeepAnswer(flashes, alignment, session.searchMs, measurement, failure)) {
    session.answer = Failure(method, "no-agreement", failure);
    return session.answer.c_str();
  }
  std::vector<double> pairFlashes, pairOnsets, times, brightness;
  for (const FlashBeepPair& pair : alignment.pairs) {
    pairFlashes.push_back(pair.flash);
    pairOnsets.push_back(pair.onset);
  }
  for (const FrameBrightness& frame : flashes.brightness) {
    times.push_back(frame.time);
    brightness.push_back(frame.brightness);
  }
  session.answer = WithExtras(
      measurement, ", \"expected\": " + std::to_string(alignment.expected) + ", \"spreadMs\": " +
                       FormatValue("%.3f", alignment.spread * 1000) + ", \"soundSeconds\": " +
                       FormatValue("%.6f", soundSeconds) + ", \"level\": " + FormatValue("%.4f", flashes.level) +
                       ", \"peak\": " + FormatValue("%.4f", flashes.peak) + ", \"flashes\": " +
                       Numbers(flashes.flashTimes) + ", \"onsets\": " + Numbers(onsets) + ", \"pairFlashes\": " +
                       Numbers(pairFlashes) + ", \"pairOnsets\": " + Numbers(pairOnsets) + ", \"frameTimes\": " +
                       Numbers(times) + ", \"brightness\": " + Numbers(brightness));
  return session.answer.c_str();
}

// ---- Reference: the clip's sound against the reference's, both at the clip's rate.

EMSCRIPTEN_KEEPALIVE void bm_reference_begin(int32_t sampleRate, int32_t searchMs, int32_t reachMs) {
  Reset(sampleRate, searchMs, reachMs);
  session.correlator.reset(new CrossCorrelator(sampleRate, static_cast<int64_t>(searchMs) * sampleRate / 1000));
}

EMSCRIPTEN_KEEPALIVE void bm_add_reference(const float* samples, int32_t count) {
  session.correlator->AddReference(samples, count);
}
EMSCRIPTEN_KEEPALIVE void bm_add_clip(const float* samples, int32_t count) { session.correlator->AddClip(samples, count); }
EMSCRIPTEN_KEEPALIVE int32_t bm_wants_reference() { return session.correlator->WantsReference() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int32_t bm_saturated() { return session.correlator->Saturated() ? 1 : 0; }

// frameSeconds: the clip's frame period, for how long one value holds under drift.
EMSCRIPTEN_KEEPALIVE const char* bm_reference_finish(double frameSeconds) {
  const MeasureMethod method = MeasureMethod::Reference;
  const CorrelationPeak peak = session.correlator->Finish();
  if (!peak.found) {
    session.answer = Failure(method, "no-correlation", peak.failure);
    return session.answer.c_str();
  }
  Measurement measurement = Base(method);
  TakePeak(peak, session.sampleRate, session.searchMs, frameSeconds > 0 ? frameSeconds : 1001.0 / 30000, measurement);
  // The coefficients around the peak, 50 ms either way, for the page's picture.
  const int64_t around = std::lround(session.sampleRate * 0.05);
  const int64_t centre = std::lround(peak.lag) + peak.searchSamples;
  std::vector<double> near;
  const int64_t first = std::max<int64_t>(0, centre - around);
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(peak.coefficients.size()) - 1, centre + around);
  for (int64_t i = first; i <= last; ++i) near.push_back(peak.coefficients[static_cast<size_t>(i)]);
  session.answer = WithExtras(measurement, ", \"prominence\": " + FormatValue("%.3f", peak.prominence) +
                                               ", \"coefficient\": " + FormatValue("%.4f", peak.coefficient) +
                                               ", \"curveFirstLag\": " +
                                               std::to_string(first - peak.searchSamples) + ", \"curve\": " +
                                               Numbers(near));
  return session.answer.c_str();
}

}  // extern "C"
