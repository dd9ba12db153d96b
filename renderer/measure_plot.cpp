/*
 * Draws a measurement's result as one PNG. It holds a header with the lag and the slider setting,
 * and a top panel showing each flash or event against its onset, or the correlation around its
 * peak. Below that comes a short stretch of sound before and after the slider's correction and,
 * given two or more lag points, the lag over time. DrawMeasurePlot reads the stretch first,
 * through ChooseStretch and ReadStretch (and LoudestRise for the reference method), so a read
 * failure returns null before any surface exists. The panels then go at fixed heights on one
 * surface; WriteMeasurePlot saves it alone, and AddMeasurePlotAbove stacks it over the PNG already
 * at the path.
 */
#include "renderer/measure_plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "measure/format.h"
#include "measure/report.h"
#include "media/pending_file.h"
#include "renderer/drawing.h"
#include "renderer/measure_command.h"
#include "renderer/measure_reading.h"
#include "media/video_frames.h"

namespace {

// The picture's size in pixels without the lag-over-time panel, which adds kLagOverTimeHeight
// below kHeight.
constexpr int kWidth = 1600;
constexpr int kHeight = 860;
constexpr double kLeft = 170;  // room for the lane labels
constexpr double kRight = 40;
// Width of every lane, 1600 - 170 - 40 = 1390 pixels; Axis maps its two ends to kLeft and kLeft +
// kPlotWidth.
constexpr double kPlotWidth = kWidth - kLeft - kRight;

// One straight stroke in the given colour and width; alpha 1 draws it opaque.
void Line(cairo_t* cr, double x0, double y0, double x1, double y1, Color color, double width, double alpha = 1) {
  SetColor(cr, color, alpha);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

// A lane is a filled band across the plot's full width, with its label in the margin left of
// kLeft; the caller chooses its top and height.
void Lane(cairo_t* cr, double top, double height, const std::string& label) {
  SetColor(cr, kLane);
  cairo_rectangle(cr, kLeft, top, kPlotWidth, height);
  cairo_fill(cr);
  Text(cr, kLeft - 12, top + height / 2 + 5, label, 13, false, kInk, 1.0);
}

// A time axis under a lane: ticks at a round step, labelled in seconds or ms.
struct Axis {
  double from;  // seconds at the left edge
  double to;    // seconds at the right edge
  // Linear: from lands on kLeft and to on kLeft + kPlotWidth, so with from 0 and to 10, t = 5
  // lands at 170 + 695 = 865. A span of zero would divide by zero, so the callers keep to above
  // from.
  double X(double t) const { return kLeft + (t - from) / (to - from) * kPlotWidth; }
};

// Ticks are placed and labelled relative to originSeconds: a tick at axis time T reads T -
// originSeconds, which is how the stretches read in ms from the flash.
void TimeTicks(cairo_t* cr, const Axis& axis, double y, bool inMs, double originSeconds = 0) {
  const double span = axis.to - axis.from;
  double step = 1e-3;
  // Takes the first step giving at most 12 ticks: a 3.2 s span gives 16 ticks at 0.2 s and 6.4 at
  // 0.5 s, so 0.5 s. Past 3600 s no step fits and 300 s is kept.
  for (double candidate : {1e-3, 2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0, 120.0, 300.0}) {
    step = candidate;
    if (span / candidate <= 12) break;
  }
  // The first tick is the step's first multiple at or after the left edge; the 1e-12 keeps a tick
  // exactly on the right edge from being lost to rounding.
  for (double t = std::ceil((axis.from - originSeconds) / step) * step; t <= axis.to - originSeconds + 1e-12; t += step) {
    const double x = axis.X(t + originSeconds);
    Line(cr, x, y, x, y + 5, kFaint, 1);
    // Seconds get one decimal only when the step is under a second, so 0.5 s steps read 0.5, 1.0,
    // 1.5.
    const std::string label = inMs ? FormatValue("%.0f ms", t * 1000) : FormatValue(step < 1 ? "%.1f s" : "%.0f s", t);
    Text(cr, x, y + 18, label, 11, false, kFaint, 0.5);
  }
}

// The sound between axis.from and axis.to, each column's smallest and largest sample,
// the sound taken `shift` seconds later than where it was recorded.
void Wave(cairo_t* cr, const Axis& axis, const std::vector<float>& samples, double firstSeconds, int32_t rate,
          double shift, double top, double height, Color color) {
  const double middle = top + height / 2;
  SetColor(cr, color);
  cairo_set_line_width(cr, 1);
  for (int column = 0; column < static_cast<int>(kPlotWidth); ++column) {
    // Each column covers its share of the axis moved back by shift, so with shift 0.04 the sound
    // recorded at 1.00 s is drawn at 1.04 s.
    const double t0 = axis.from + (axis.to - axis.from) * column / kPlotWidth - shift;
    const double t1 = axis.from + (axis.to - axis.from) * (column + 1) / kPlotWidth - shift;
    const int64_t from = static_cast<int64_t>(std::floor((t0 - firstSeconds) * rate));
    // Every column reads at least one sample; at 48 kHz over a 0.2 s axis a column spans about 6.9
    // samples.
    const int64_t to = std::max<int64_t>(from + 1, static_cast<int64_t>(std::ceil((t1 - firstSeconds) * rate)));
    double low = 0, high = 0;
    // Indices outside the samples are skipped, so a column past either end keeps low and high at 0
    // and draws flat on the middle line.
    for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(static_cast<int64_t>(samples.size()), to); ++i) {
      low = std::min(low, static_cast<double>(samples[static_cast<size_t>(i)]));
      high = std::max(high, static_cast<double>(samples[static_cast<size_t>(i)]));
    }
    const double x = kLeft + column + 0.5;
    // Samples are clamped to -1..1, the lane's half height; the extra half pixel on the lower end
    // gives a flat column a visible dot.
    cairo_move_to(cr, x, middle - std::min(1.0, high) * height / 2);
    cairo_line_to(cr, x, middle - std::max(-1.0, low) * height / 2 + 0.5);
  }
  cairo_stroke(cr);
}

// The frames' brightness as steps, scaled into the lane.
void Brightness(cairo_t* cr, const Axis& axis, const std::vector<FrameBrightness>& frames, double frameSeconds,
                double top, double height) {
  SetColor(cr, kPicture);
  cairo_set_line_width(cr, 1.5);
  bool started = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A frame lasts until the next frame's time; the last frame lasts frameSeconds.
    const double end = i + 1 < frames.size() ? frames[i + 1].time : frames[i].time + frameSeconds;
    if (end < axis.from || frames[i].time > axis.to) continue;
    // Brightness 0 sits on the lane's bottom and 1 on its top; values outside that range leave the
    // lane.
    const double y = top + height - frames[i].brightness * height;
    const double x0 = std::max(kLeft, axis.X(frames[i].time)), x1 = std::min(kLeft + kPlotWidth, axis.X(end));
    // The path starts at the first frame shown; each later line_to to x0 draws the riser from the
    // previous level, which makes the steps.
    if (!started) cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
    started = true;
  }
  cairo_stroke(cr);
}

std::string SliderName() { return SliderLabel(TRACK_OFFSET_MS, "the offset slider"); }

void Header(cairo_t* cr, const MeasureResult& result) {
  const Measurement& m = result.measurement;
  // Computed the same way as in DrawMeasurePlot, so the header and the After panel name the same
  // slider value.
  const SliderSetting setting = SliderSettingFor(m.lagSeconds * 1000, m.sliderReachMs);
  Text(cr, 30, 38, "Brisdale measure: " + BaseName(result.clip.path) + (m.method == MeasureMethod::FlashBeep   ? ", flashes and beeps"
                                                                : m.method == MeasureMethod::Event ? ", events shown"
                                                                                                   : ", against a reference"),
       20, true, kInk);
  std::string line = "lag " + FormatValue("%+.2f ms", m.lagSeconds * 1000) + ": " +
                     SoundAgainstPicture(m.lagSeconds * 1000) + ";  ";
  // When the lag is within reach: the whole-ms slider value and the part of the lag it leaves.
  line += setting.fits ? SliderName() + " " + std::to_string(setting.offsetMs) + " corrects it, " +
                             FormatValue("%+.2f ms", setting.remainderMs) + " remains"
                       : "beyond the reach of " + SliderName();
  line += ";  confidence " + FormatValue("%.2f", m.confidence);
  Text(cr, 30, 64, line, 14, false, kInk);
}

// A small picture of the clip's frame at `seconds`, with the region the flashes were
// timed from outlined, at the top right. Nothing when the frame cannot be read: the
// rest of the picture stands without it.
void RegionThumbnail(cairo_t* cr, const MeasureResult& result, double seconds) {
  constexpr int kThumbWidth = 192, kThumbHeight = 108;
  const MediaInput& clip = result.clip;
  const double frameSeconds = GridFrameSeconds(clip.grid);
  VideoFrameReader reader;
  VideoPicture picture;
  std::string ignored;
  // A failure to open, seek or decode that one frame leaves the thumbnail out, and its error text
  // is dropped.
  if (!reader.Open(clip, PictureFormat::Rgb24, kThumbWidth, kThumbHeight, ignored) ||
      !reader.SeekToFrame(static_cast<int64_t>(std::floor(seconds / frameSeconds + 1e-6)), ignored) ||
      reader.Next(picture, ignored) != 1) {
    return;
  }
  cairo_surface_t* thumb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kThumbWidth, kThumbHeight);
  // Cairo needs flush before its pixel data is written directly and mark_dirty after.
  cairo_surface_flush(thumb);
  unsigned char* data = cairo_image_surface_get_data(thumb);
  const int stride = cairo_image_surface_get_stride(thumb);
  for (int y = 0; y < kThumbHeight; ++y) {
    const uint8_t* from = picture.pixels + static_cast<ptrdiff_t>(y) * picture.stride;
    uint32_t* to = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // Packs each RGB byte triple into cairo's native-endian RGB24 word, red in bits 16-23 and blue
    // in bits 0-7; the top byte is unused.
    for (int x = 0; x < kThumbWidth; ++x) to[x] = (uint32_t{from[3 * x]} << 16) | (uint32_t{from[3 * x + 1]} << 8) | from[3 * x + 2];
  }
  cairo_surface_mark_dirty(thumb);
  const double left = kWidth - kRight - kThumbWidth, top = 8;
  cairo_set_source_surface(cr, thumb, left, top);
  cairo_paint(cr);
  // Painting has already copied the thumbnail into the picture, so the surface can be freed before
  // the outline is drawn.
  cairo_surface_destroy(thumb);
  const PictureRegion& r = result.flashes.region;
  SetColor(cr, kMissing);
  cairo_set_line_width(cr, 2);
  // The region's fields are fractions of the picture, scaled here to the thumbnail's pixels.
  cairo_rectangle(cr, left + r.x * kThumbWidth, top + r.y * kThumbHeight, r.width * kThumbWidth, r.height * kThumbHeight);
  cairo_stroke(cr);
  Text(cr, left - 8, top + kThumbHeight / 2.0 + 5, "flashes timed here", 11, false, kFaint, 1.0);
}

// ---- The top panel -------------------------------------------------------------------

void FlashBeepOverview(cairo_t* cr, const MeasureResult& result, double top) {
  // The axis spans the whole clip: editLength is divided by the sound's rate, so 480000 at 48 kHz
  // gives 10 s; the 1e-3 floor keeps an empty clip from giving a zero span.
  const double seconds = static_cast<double>(result.clip.editLength) / result.clip.sound.sampleRate;
  const Axis axis{0, std::max(seconds, 1e-3)};
  const double frameSeconds = GridFrameSeconds(result.clip.grid);
  Text(cr, kLeft, top - 10,
       result.measurement.method == MeasureMethod::Event ? "Each event shown and its sound's onset, with its lag"
                                                         : "Each flash and its beep, with its lag",
       14, true, kInk);
  Lane(cr, top, 90, "picture brightness");
  Brightness(cr, axis, result.flashes.brightness, frameSeconds, top + 5, 80);
  Lane(cr, top + 100, 40, "sound onsets");
  // Every onset first gets a faint tick; the paired ones are drawn over it in kSound below.
  for (double onset : result.onsets) Line(cr, axis.X(onset), top + 105, axis.X(onset), top + 135, kFaint, 1);
  const FlashBeepAlignment& alignment = result.alignment;
  double lastLabel = -1e9;
  for (const FlashBeepPair& pair : alignment.pairs) {
    const double xf = axis.X(pair.flash), xo = axis.X(pair.onset);
    Line(cr, xf, top, xf, top + 90, kPicture, 1.5);
    Line(cr, xo, top + 100, xo, top + 140, kSound, 2);
    // The slanted line joins a flash at the brightness lane's foot to its onset at the onset
    // lane's top, so its lean shows that pair's lag.
    Line(cr, xf, top + 90, xo, top + 100, kInk, 1, 0.6);
    // A pair's lag in ms is labelled only when it lies 60 pixels or more right of the last label,
    // so closely spaced pairs share one label.
    if (xf - lastLabel > 60) {
      Text(cr, xf + 3, top + 155, FormatValue("%+.1f", (pair.onset - pair.flash) * 1000), 10, false, kInk);
      lastLabel = xf;
    }
  }
  // A flash counts as paired only when some pair holds exactly its time; each other flash gets a
  // kMissing line.
  for (double flash : result.flashes.flashTimes) {
    bool paired = false;
    for (const FlashBeepPair& pair : alignment.pairs) paired = paired || pair.flash == flash;
    if (!paired) Line(cr, axis.X(flash), top, axis.X(flash), top + 90, kMissing, 1, 0.7);
  }
  Text(cr, kLeft - 12, top + 155, "lag, ms", 10, false, kFaint, 1.0);
  TimeTicks(cr, axis, top + 160, false);
}

void CorrelationOverview(cairo_t* cr, const MeasureResult& result, double top) {
  const CorrelationPeak& peak = result.peak;
  // coefficients[i] holds the lag i - searchSamples in samples; perMs converts samples to ms.
  const double perMs = result.clip.sound.sampleRate / 1000.0;
  const double searchMs = static_cast<double>(peak.searchSamples) / perMs;
  Text(cr, kLeft, top - 10, "Correlation of the two sounds against the lag", 14, true, kInk);
  // Left: the whole search; right: 5 ms either side of the peak.
  const double halfWidth = kPlotWidth / 2 - 20;
  const double height = 140;
  for (int part = 0; part < 2; ++part) {
    const double left = kLeft + part * (halfWidth + 40);
    const double fromMs = part == 0 ? -searchMs : peak.lag / perMs - 5;
    const double toMs = part == 0 ? searchMs : peak.lag / perMs + 5;
    SetColor(cr, kLane);
    cairo_rectangle(cr, left, top, halfWidth, height);
    cairo_fill(cr);
    Line(cr, left, top + height / 2, left + halfWidth, top + height / 2, kFaint, 0.5);
    SetColor(cr, kSound);
    cairo_set_line_width(cr, 1);
    // The window's ends as coefficient indices, clamped to the vector.
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(fromMs * perMs)) + peak.searchSamples);
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(peak.coefficients.size()) - 1,
                                           static_cast<int64_t>(std::ceil(toMs * perMs)) + peak.searchSamples);
    // About four points per pixel. At 48 kHz with a 2000 ms search there are 192001 coefficients,
    // and the left half's 675 pixels take a step of 192000 / 2700 = 71.
    const int64_t step = std::max<int64_t>(1, (last - first) / static_cast<int64_t>(4 * halfWidth));
    for (int64_t i = first; i <= last; i += step) {
      // Over a step, the largest magnitude, so that no peak is lost.
      double value = 0;
      for (int64_t j = i; j < std::min(last + 1, i + step); ++j) {
        // The sign is kept, so a negative extreme is drawn below the middle line.
        if (std::fabs(peak.coefficients[static_cast<size_t>(j)]) > std::fabs(value)) value = peak.coefficients[static_cast<size_t>(j)];
      }
      const double x = left + ((static_cast<double>(i - peak.searchSamples)) / perMs - fromMs) / (toMs - fromMs) * halfWidth;
      const double y = top + height / 2 - value * height / 2;
      if (i == first) cairo_move_to(cr, x, y);
      cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    // peak.lag is in samples and may fall between them, hence the three decimals of ms in its
    // label.
    const double xPeak = left + (peak.lag / perMs - fromMs) / (toMs - fromMs) * halfWidth;
    Line(cr, xPeak, top, xPeak, top + height, kCorrected, 1.5, 0.8);
    Text(cr, left, top + height + 18, FormatValue("%+.0f ms", fromMs), 11, false, kFaint);
    Text(cr, left + halfWidth, top + height + 18, FormatValue("%+.0f ms", toMs), 11, false, kFaint, 1.0);
    Text(cr, xPeak + 4, top + 14, FormatValue("%+.3f ms", peak.lag / perMs), 11, false, kCorrected);
  }
  Text(cr, kLeft - 12, top + height / 2 + 5, "coefficient", 13, false, kInk, 1.0);
}

// ---- The two stretches, before and after ---------------------------------------------

struct Stretch {
  Axis axis;
  std::vector<float> clip;       // the clip's sound, from clipFirst seconds on
  double clipFirst = 0;
  std::vector<float> reference;  // the reference method: the reference's sound, from axis.from on
};

bool ReadStretch(const MeasureResult& result, double from, double to, double correction, Stretch& stretch,
                 std::string& error) {
  const int32_t rate = result.clip.sound.sampleRate;
  stretch.axis = Axis{from, to};
  // The corrected lane shows the clip's sound from `correction` seconds earlier.
  stretch.clipFirst = std::min(from, from - correction);
  const double clipLast = std::max(to, to - correction);
  const int64_t first = static_cast<int64_t>(std::floor(stretch.clipFirst * rate));
  // clipFirst moves back to the sample the read starts on, so Wave's index arithmetic lines up
  // with the first sample read.
  stretch.clipFirst = static_cast<double>(first) / rate;
  // One sample beyond the rounded-up count, so the last column's ceil index still has a sample.
  if (!ReadMonoStretch(result.clip, rate, first, static_cast<int64_t>(std::ceil((clipLast - stretch.clipFirst) * rate)) + 1,
                       stretch.clip, error)) {
    return false;
  }
  if (result.measurement.method == MeasureMethod::Reference) {
    const int64_t referenceFirst = static_cast<int64_t>(std::floor(from * rate));
    // axis.from moves to the reference's first sample time, because StretchLanes gives axis.from
    // to Wave as that sound's start.
    stretch.axis.from = static_cast<double>(referenceFirst) / rate;
    return ReadMonoStretch(result.reference, rate, referenceFirst,
                           static_cast<int64_t>(std::ceil((to - stretch.axis.from) * rate)) + 1, stretch.reference, error);
  }
  return true;
}

// Where the reference's sound rises most, in seconds: the 5 ms block whose power most
// exceeds the 50 ms before it, in 4 s about the middle of the overlap.
bool LoudestRise(const MeasureResult& result, double& seconds, std::string& error) {
  const int32_t rate = result.clip.sound.sampleRate;
  // The overlap is the shorter of the two edit lengths, in seconds at the clip's rate.
  const double length = static_cast<double>(std::min(result.clip.editLength, result.reference.editLength)) / rate;
  // A 4 s window from 2 s before the overlap's middle, starting at 0 when the overlap is under 4
  // s.
  const int64_t lookFirst = static_cast<int64_t>(std::max(0.0, length / 2 - 2) * rate);
  std::vector<float> look;
  if (!ReadMonoStretch(result.reference, rate, lookFirst, 4 * rate, look, error)) return false;
  const size_t block = static_cast<size_t>(std::max(1, rate / 200));  // a sample at least, below 200 Hz
  std::vector<double> power;
  for (size_t at = 0; at + block <= look.size(); at += block) {
    // The 1e-12 floor keeps the ratio below finite over silence.
    double sum = 1e-12;
    for (size_t i = at; i < at + block; ++i) sum += static_cast<double>(look[i]) * look[i];
    power.push_back(sum);
  }
  double bestRise = -1;
  size_t bestBlock = 10;
  // Each block from the eleventh on is compared with the mean of the ten before it, 50 ms. With
  // fewer than 11 blocks, bestBlock stays 10, which is 50 ms after the window's start.
  for (size_t b = 10; b < power.size(); ++b) {
    double before = 1e-12;
    for (size_t k = b - 10; k < b; ++k) before += power[k];
    if (power[b] / (before / 10) > bestRise) {
      bestRise = power[b] / (before / 10);
      bestBlock = b;
    }
  }
  // The best block's start, counted from the reference's first sample.
  seconds = static_cast<double>(lookFirst + static_cast<int64_t>(bestBlock * block)) / rate;
  return true;
}

// Where to look: for flash-beep, around the first pair; for the reference method,
// from just before the loudest rise in the reference's sound, far enough to show the
// clip's copy of it.
bool ChooseStretch(const MeasureResult& result, double correction, Stretch& stretch, std::string& error) {
  if (result.measurement.method != MeasureMethod::Reference) {
    // Uses the first pair, so the flash-beep and event methods need at least one pair by this
    // point.
    const FlashBeepPair& pair = result.alignment.pairs.front();
    // From 80 ms before the earlier of flash and onset to 120 ms after the later: flash 2.000 and
    // onset 2.045 give 1.920 to 2.165.
    return ReadStretch(result, std::min(pair.flash, pair.onset) - 0.08, std::max(pair.flash, pair.onset) + 0.12,
                       correction, stretch, error);
  }
  double rise = 0;
  if (!LoudestRise(result, rise, error)) return false;
  // Long enough to hold the clip's copy, lag later, plus 30 ms either side, and at least 0.1 s; a
  // lag of 0.25 s gives 0.31 s.
  const double span = std::max(0.1, std::fabs(result.measurement.lagSeconds) + 0.06);
  return ReadStretch(result, rise - 0.03, rise - 0.03 + span, correction, stretch, error);
}

void StretchLanes(cairo_t* cr, const MeasureResult& result, const Stretch& s, double top, double correction,
                  bool corrected) {
  const int32_t rate = result.clip.sound.sampleRate;
  const double lane = 90;
  // Only the After lanes shift the clip's sound, by the same correction ReadStretch read room for.
  const double shift = corrected ? correction : 0;
  const Color clipColor = corrected ? kCorrected : kSound;
  if (result.measurement.method != MeasureMethod::Reference) {
    Lane(cr, top, lane, "picture brightness");
    const double frameSeconds = GridFrameSeconds(result.clip.grid);
    Brightness(cr, s.axis, result.flashes.brightness, frameSeconds, top + 5, lane - 10);
    const FlashBeepPair& pair = result.alignment.pairs.front();
    // The flash's line runs down through both lanes so the beep can be read against it.
    Line(cr, s.axis.X(pair.flash), top, s.axis.X(pair.flash), top + 2 * lane + 10, kPicture, 1, 0.8);
    Lane(cr, top + lane + 10, lane, corrected ? "sound, corrected" : "sound, as recorded");
    Wave(cr, s.axis, s.clip, s.clipFirst, rate, shift, top + lane + 10, lane, clipColor);
    // The onset marker moves with the sound, landing on the flash's line when the correction
    // matches the lag.
    const double beep = s.axis.X(pair.onset + shift);
    Line(cr, beep, top + lane + 10, beep, top + 2 * lane + 10, clipColor, 1.5, 0.8);
  } else {
    Lane(cr, top, lane, "reference");
    Wave(cr, s.axis, s.reference, s.axis.from, rate, 0, top, lane, kReference);
    Lane(cr, top + lane + 10, lane, corrected ? "clip, corrected" : "clip, as recorded");
    Wave(cr, s.axis, s.clip, s.clipFirst, rate, shift, top + lane + 10, lane, clipColor);
  }
  // Times from the flash, or from the stretch's start.
  const double origin = result.measurement.method != MeasureMethod::Reference ? result.alignment.pairs.front().flash
                                                                               : s.axis.from;
  TimeTicks(cr, s.axis, top + 2 * lane + 12, true, origin);
}

// ---- Lag over time ---------------------------------------------------------------------

constexpr int kLagOverTimeHeight = 230;

// The lag over time gets its own panel when there are at least two points on it.
bool HasLagOverTime(const MeasureResult& result) { return result.measurement.lagOverTime.size() >= 2; }

// 860 pixels, or 1090 with the lag-over-time panel.
int PlotHeight(const MeasureResult& result) { return kHeight + (HasLagOverTime(result) ? kLagOverTimeHeight : 0); }

// Each lag measured along the recording as a dot, and the line fitted through them.
void LagOverTime(cairo_t* cr, const MeasureResult& result, double top) {
  const Measurement& m = result.measurement;
  const std::vector<LagPoint>& points = m.lagOverTime;
  const DriftReport& drift = m.drift;
  // The x axis runs from 0 to the latest point, and is widened below to the fitted line's end.
  double from = 0, to = points.back().time;
  double low = points.front().lag, high = low;
  for (const LagPoint& point : points) {
    to = std::max(to, point.time);
    low = std::min(low, point.lag);
    high = std::max(high, point.lag);
  }
  if (drift.measured) {
    to = std::max(to, drift.endSeconds);
    for (double lag : {drift.lagAtStart, drift.lagAtEnd}) {
      low = std::min(low, lag);
      high = std::max(high, lag);
    }
  }
  // The lag range is padded by 15% of its span, at least 0.2 ms, which also keeps high above low
  // when every lag is equal. Lags of 40.0 and 40.1 ms get a pad of 0.2 ms, not 0.015.
  const double pad = std::max(0.0002, (high - low) * 0.15);
  low -= pad;
  high += pad;
  const Axis axis{from, std::max(to, from + 1e-3)};
  const double height = 160;
  Text(cr, kLeft, top - 10,
       drift.measured ? "Lag over time: " + FormatValue("%+.1f ppm", drift.ppm) + ", the line fitted through the lags"
                      : "Lag over time: too few lags for a line",
       14, true, kInk);
  Lane(cr, top, height, "lag, ms");
  // A larger lag sits higher; lags are in seconds, and their labels are in ms.
  const auto y = [&](double lag) { return top + height - (lag - low) / (high - low) * height; };
  Text(cr, kLeft - 12, top + 14, FormatValue("%+.2f", high * 1000), 10, false, kFaint, 1.0);
  Text(cr, kLeft - 12, top + height, FormatValue("%+.2f", low * 1000), 10, false, kFaint, 1.0);
  if (drift.measured) {
    Line(cr, axis.X(drift.startSeconds), y(drift.lagAtStart), axis.X(drift.endSeconds), y(drift.lagAtEnd), kCorrected,
         2, 0.8);
  }
  SetColor(cr, kSound);
  for (const LagPoint& point : points) {
    cairo_arc(cr, axis.X(point.time), y(point.lag), 3, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
  }
  TimeTicks(cr, axis, top + height + 2, false);
}

// Draws the whole picture; null with error set when a stretch cannot be read.
cairo_surface_t* DrawMeasurePlot(const MeasureResult& result, std::string& error) {
  const Measurement& m = result.measurement;
  const SliderSetting setting = SliderSettingFor(m.lagSeconds * 1000, m.sliderReachMs);
  // The corrected sound is the recorded one delayed by the slider's value.
  const double correction = setting.fits ? setting.offsetMs / 1000.0 : 0;
  Stretch stretch;
  // Read before the surface is made, so a failure returns with nothing to free.
  if (!ChooseStretch(result, correction, stretch, error)) return nullptr;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, PlotHeight(result));
  cairo_t* cr = cairo_create(surface);
  SetColor(cr, kPaper);
  cairo_paint(cr);
  Header(cr, result);
  // The event method shares the flash-beep overview, but gets no thumbnail.
  if (m.method != MeasureMethod::Reference) {
    if (m.method == MeasureMethod::FlashBeep && !result.alignment.pairs.empty()) {
      RegionThumbnail(cr, result, result.alignment.pairs.front().flash);
    }
    FlashBeepOverview(cr, result, 120);
  } else {
    CorrelationOverview(cr, result, 120);
  }
  // Fixed heights: the top panel at 120, Before at 345 and 360, After at 615 and 630; each stretch
  // takes two 90-pixel lanes and its ticks.
  Text(cr, kLeft, 345, "Before: as recorded", 14, true, kInk);
  StretchLanes(cr, result, stretch, 360, correction, false);
  Text(cr, kLeft, 615, setting.fits ? "After: with " + SliderName() + " at " + std::to_string(setting.offsetMs)
                                    : "After: " + SliderName() + " cannot reach this lag",
       14, true, kInk);
  if (setting.fits) StretchLanes(cr, result, stretch, 630, correction, true);
  // The lag-over-time panel goes into the extra height PlotHeight added below kHeight.
  if (HasLagOverTime(result)) LagOverTime(cr, result, kHeight + 20);
  cairo_destroy(cr);
  // The caller owns the surface and destroys it.
  return surface;
}

bool WritePicture(const std::string& path, cairo_surface_t* surface, std::string& error) {
  PendingFile file;
  // Commit runs only when WritePng succeeded; ReleaseFontCaches runs in both cases.
  const bool written = WritePng(surface, path, file, error) && file.Commit(error);
  ReleaseFontCaches();
  return written;
}
}  // namespace

bool WriteMeasurePlot(const std::string& path, const MeasureResult& result, std::string& error) {
  cairo_surface_t* surface = DrawMeasurePlot(result, error);
  if (!surface) return false;
  const bool written = WritePicture(path, surface, error);
  cairo_surface_destroy(surface);
  return written;
}

bool AddMeasurePlotAbove(const std::string& path, const MeasureResult& result, std::string& error) {
  // Cairo returns an error surface rather than null when the PNG cannot be read, and it still has
  // to be destroyed.
  cairo_surface_t* below = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(below) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(below);
    error = path + ": cannot read the picture";
    return false;
  }
  cairo_surface_t* above = DrawMeasurePlot(result, error);
  bool written = above != nullptr;
  if (written) {
    // The plot goes on top and the old picture below, as wide as the wider of the two; the
    // narrower one's unused width stays paper-coloured.
    const int width = std::max(kWidth, cairo_image_surface_get_width(below));
    const int height = PlotHeight(result) + cairo_image_surface_get_height(below);
    cairo_surface_t* both = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(both);
    SetColor(cr, kPaper);
    cairo_paint(cr);
    cairo_set_source_surface(cr, above, 0, 0);
    cairo_paint(cr);
    // The old picture starts right at the plot's height, so the two do not overlap.
    cairo_set_source_surface(cr, below, 0, PlotHeight(result));
    cairo_paint(cr);
    cairo_destroy(cr);
    // The combined picture is written back to the path the old one was read from.
    written = WritePicture(path, both, error);
    cairo_surface_destroy(both);
    cairo_surface_destroy(above);
  }
  cairo_surface_destroy(below);
  return written;
}
