/*
 * Draws the PNG picture of a render. For each channel it shows the sound before and after in two
 * waveform lanes, with the silenced, ramped and selected frames, the presses and the offset arrow,
 * plus a frame and time axis and an optional row of frame pictures above. Envelope reduces a
 * sample stream to a minimum and maximum per pixel column, fed block by block in stream order.
 * Geometry maps samples and frames to x positions over the shown frames. DescribeRender builds the
 * title and settings text, FramesToPicture picks the frames that get pictures, and WritePlot sizes
 * the image, calls the Draw functions top to bottom and hands the surface to WritePng.
 */
#include "renderer/plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/tracks.h"
#include "media/pending_file.h"
#include "renderer/drawing.h"
#include "renderer/options.h"  // ButtonWord

// ---- Envelope -------------------------------------------------------------------------

Envelope::Envelope(int32_t columns, int64_t from, int64_t to, int32_t channels)
    : columns_(columns),
      from_(from),
      span_(std::max<int64_t>(to - from, 1)),
      channels_(channels),
      min_(static_cast<size_t>(columns) * channels, INT16_MAX),
      max_(static_cast<size_t>(columns) * channels, INT16_MIN),
      touched_(static_cast<size_t>(columns), 0) {}

// Folds one block of interleaved samples (frames sample frames, channels_ values each) into the
// per-column minima and maxima. position_ counts every sample frame passed in, so blocks must come
// one after another in stream order. Samples before from_, or at from_ + span_ and beyond, are
// skipped but still counted.
void Envelope::Add(const int16_t* interleaved, int64_t frames) {
  // Samples before the range are passed over; then a run at a time, the samples that
  // fall into one column.
  int64_t i = std::min(frames, std::max<int64_t>(from_ - position_, 0));
  position_ += i;
  while (i < frames && position_ < from_ + span_) {
    const int64_t offset = position_ - from_;
    const int32_t column = static_cast<int32_t>(offset * columns_ / span_);
    // columnEnd is the first offset that maps to the next column, the ceiling of (column + 1) *
    // span_ / columns_, so one run fills exactly one column. Example: span_ 1000 and columns_ 300
    // put offsets 0 to 3 in column 0 and give columnEnd 4; a run is therefore never shorter than
    // one sample.
    const int64_t columnEnd = ((column + 1) * span_ + columns_ - 1) / columns_;
    const int64_t run = std::min(frames - i, columnEnd - offset);
    // Marks the column as holding samples, so DrawWave leaves out columns that got none rather
    // than drawing their starting INT16_MAX and INT16_MIN bounds.
    touched_[column] = 1;
    for (int32_t channel = 0; channel < channels_; ++channel) {
      const int16_t* value = interleaved + i * channels_ + channel;
      int16_t low = min_[Index(channel, column)];
      int16_t high = max_[Index(channel, column)];
      for (int64_t k = 0; k < run; ++k, value += channels_) {
        low = std::min(low, *value);
        high = std::max(high, *value);
      }
      min_[Index(channel, column)] = low;
      max_[Index(channel, column)] = high;
    }
    i += run;
    position_ += run;
  }
  // Samples past the range are counted too, so position_ stays the absolute sample index for the
  // next call.
  position_ += frames - i;
}

// ---- The text -------------------------------------------------------------------------------

PlotText DescribeRender(const RenderReport& report) {
  PlotText text;
  // The title joins the input's and the output's base names with a separator.
  text.title = "Brisdale: " + BaseName(report.input.path) + "  \xe2\x86\x92  " + BaseName(report.output);
  std::string& line = text.settings;
  const int32_t offsetMs = report.trackValues[TRACK_OFFSET_MS];
  char offset[32];
  std::snprintf(offset, sizeof offset, "%+d ms", offsetMs);
  // %+d writes a sign, but zero is written plainly as "0 ms" rather than "+0 ms".
  line = SliderLabel(TRACK_OFFSET_MS, "offset") + " " + (offsetMs == 0 ? "0 ms" : offset);
  line += "   " + SliderLabel(TRACK_FRONT_FRAMES, "front") + " " + std::to_string(report.trackValues[TRACK_FRONT_FRAMES]);
  line += "   " + SliderLabel(TRACK_BACK_FRAMES, "back") + " " + std::to_string(report.trackValues[TRACK_BACK_FRAMES]);
  const EdgeMarks& marks = report.marks;
  if (marks.hasSelection) {
    line += "   selection " + std::to_string(marks.selectionStart) + "\xe2\x80\x93" +
            std::to_string(marks.selectionEnd);
    if (!report.presses.empty()) line += " after";
  } else {
    line += "   no selection";
  }
  if (!report.presses.empty()) {
    line += "   presses";
    for (const PressDone& press : report.presses) {
      line += std::string(" ") + ButtonWord(press.button) + "@" + std::to_string(press.frame);
    }
  }
  const MediaInput& input = report.input;
  // The media line gives the input's frame rate, sample rate, channel layout and frame count.
  line += "   " + FormatFrameRate(input.grid.videoRate, input.grid.videoScale) + " fps, " +
          std::to_string(input.sound.sampleRate) + " Hz, " + ChannelLayoutName(input.sound.channels, input.sound.channelMask) +
          ", " + std::to_string(input.grid.frameCount) + " frames";
  return text;
}

// ---- Drawing ----------------------------------------------------------------------------

namespace {

// Layout, in pixels.
constexpr double kLeft = 150;        // room for the lane labels
constexpr double kRight = 30;
constexpr double kHeader = 112;      // title, settings line, legend
constexpr double kPictureBand = 150; // pictures of frames, their labels and leaders
constexpr double kPictureHeight = 90;
// Height of one waveform lane; DrawWave keeps the peaks 3 pixels inside it.
constexpr double kLaneHeight = 120;
constexpr double kLaneGap = 6;       // between before and after of one channel
constexpr double kChannelGap = 26;   // between channels
constexpr double kMarkBand = 22;     // press labels above the lanes
constexpr double kAxis = 64;         // frame numbers and times

// Spreads the shown frames, from the start of frames.first to the end of frames.last, evenly over
// width pixels starting at kLeft. It holds a reference to the PlotFrames, so it must not outlive
// them.
struct Geometry {
  const PlotFrames& frames;
  double width;  // of the waveform area
  int64_t From() const { return frames.Start(frames.first); }
  // How wide `samples` are drawn.
  double Width(int64_t samples) const {
    // The span is at least one sample, so an empty range cannot divide by zero.
    const int64_t span = std::max<int64_t>(frames.Start(frames.last + 1) - From(), 1);
    return width * static_cast<double>(samples) / static_cast<double>(span);
  }
  double X(int64_t sample) const { return kLeft + Width(sample - From()); }
  double FrameX(int64_t frame) const { return X(frames.Start(frame)); }
  // A frame ends where the next one starts, so neighbouring frames meet without a gap.
  double FrameEndX(int64_t frame) const { return X(frames.Start(frame + 1)); }
  bool Shows(int64_t frame) const { return frame >= frames.first && frame <= frames.last; }
  int32_t Count() const { return frames.last - frames.first + 1; }
};

// A frame step for the axis labels that keeps them at least minSpacing pixels apart.
int32_t LabelStep(const Geometry& g, double minSpacing) {
  // Steps are tried as 1, 2, 5, 10, 20, 50 and so on. The first one wide enough, or one that
  // covers every shown frame, is returned. Example: 1200 pixels over 600 frames is 2 pixels a
  // frame; with minSpacing 84, steps up to 20 give at most 40 pixels, so 50 (100 pixels) is
  // chosen.
  const double perFrame = g.width / std::max(g.Count(), 1);
  for (int32_t magnitude = 1;; magnitude *= 10) {
    for (int32_t factor : {1, 2, 5}) {
      const int32_t step = factor * magnitude;
      if (step * perFrame >= minSpacing || step >= g.Count()) return step;
    }
  }
}

// "12:03.500", or "1:12:03.500" from an hour on.
std::string TimeText(int64_t nanoseconds) {
  // The time is truncated to whole milliseconds, not rounded. Minutes are taken modulo 60, and
  // hours are put in front only when there are any: 3,723,500,000,000 ns gives "1:02:03.500" and
  // 5,250,000,000 ns gives "00:05.250".
  const int64_t milliseconds = nanoseconds / 1000000;
  const int64_t hours = milliseconds / 3600000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000 % 60),
                static_cast<long long>(milliseconds / 1000 % 60), static_cast<long long>(milliseconds % 1000));
  return hours > 0 ? std::to_string(hours) + ":" + text : std::string(text);
}

// A one-frame range is a single number; otherwise first and last are joined by a separator.
std::string FrameRange(int32_t first, int32_t last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + "\xe2\x80\x93" + std::to_string(last);
}

// ---- The parts of the picture, top to bottom --------------------------------------------

void DrawLegendItem(cairo_t* cr, double& x, double y, Color color, double alpha,
                    const std::string& label, bool outline = false) {
  // The outline is the stroked box used for the selection, in the same colour as its dashed edges;
  // other items get filled swatches.
  if (outline) {
    SetColor(cr, color);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, x + 1, y - 11, 16, 12);
    cairo_stroke(cr);
  } else {
    SetColor(cr, color, alpha);
    cairo_rectangle(cr, x, y - 12, 18, 14);
    cairo_fill(cr);
  }
  Text(cr, x + 24, y, label, 13, false, kInk);
  // x moves past the swatch, the label and a 28-pixel gap, so the next call with the same x draws
  // right after this item.
  x += 24 + TextWidth(cr, label, 13) + 28;
}

// Draws the three lines inside kHeader at fixed heights: the title, the settings text and a legend
// row whose items follow one another along x.
void DrawHeading(cairo_t* cr, const PlotContent& content) {
  Text(cr, 20, 30, content.text.title, 20, true, kInk);
  Text(cr, 20, 56, content.text.settings, 14, false, kInk);
  const EdgeMarks& marks = content.marks;
  double x = 20;
  const double y = 88;
  DrawLegendItem(cr, x, y, kSound, 1, "before");
  DrawLegendItem(cr, x, y, kCorrected, 1, "after");
  // Without a selection there are no selection, silence or ramp marks to explain, so the legend
  // ends with this note.
  if (!marks.hasSelection) {
    Text(cr, x, y, "no selection: no frame silenced or ramped", 13, false, kFaint);
    return;
  }
  DrawLegendItem(cr, x, y, kSelection, 1, "selection " + FrameRange(marks.selectionStart, marks.selectionEnd), true);
  std::string silent;
  for (const EdgeMarks::Range& range : marks.silent) {
    silent += (silent.empty() ? "" : ", ") + FrameRange(range.first, range.last);
  }
  DrawLegendItem(cr, x, y, kSilent, 1, "silenced " + (silent.empty() ? std::string("none") : silent));
  std::string ramps;
  // A ramp frame below 0 means there is none; DrawMarks and FramesToPicture skip such values too.
  if (marks.rampIn >= 0) ramps += "ramp-in " + std::to_string(marks.rampIn);
  if (marks.rampOut >= 0) ramps += (ramps.empty() ? "" : ", ") + ("ramp-out " + std::to_string(marks.rampOut));
  DrawLegendItem(cr, x, y, kRamp, 0.8, ramps.empty() ? "no ramp frame" : ramps);
}

// A frame's picture, scaled to `width`, with its top left corner at (x, y).
void DrawThumbnail(cairo_t* cr, const Thumbnail& thumbnail, double x, double y, double width) {
  // thumbnail.rgb holds width * height * 3 bytes, row after row. Each pixel is packed into the
  // 32-bit word that CAIRO_FORMAT_RGB24 expects, with red in bits 16 to 23 and the top byte
  // unused. Output rows start at row * stride to respect cairo's row padding.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, thumbnail.width, thumbnail.height);
  unsigned char* pixels = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int32_t row = 0; row < thumbnail.height; ++row) {
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels + row * stride);
    const uint8_t* in = thumbnail.rgb.data() + static_cast<size_t>(row) * thumbnail.width * 3;
    for (int32_t column = 0; column < thumbnail.width; ++column, in += 3) {
      out[column] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    }
  }
  // This is needed after writing the surface's memory directly and before cairo reads it.
  cairo_surface_mark_dirty(image);
  // One scale for both axes keeps the picture's shape. Save and restore undo the translate and
  // scale before the border is drawn.
  const double scale = width / thumbnail.width;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  SetColor(cr, kFaint);
  cairo_set_line_width(cr, 1);
  // The half-pixel offset puts the one-pixel border on whole pixels, just outside the picture.
  cairo_rectangle(cr, x - 0.5, y - 0.5, width + 1, thumbnail.height * scale + 1);
  cairo_stroke(cr);
}

// The frames' pictures in a row, in frame order, each led to its frame on the lanes.
void DrawPictures(cairo_t* cr, const Geometry& g, const std::vector<Thumbnail>& thumbnails, double top,
                  double lanesTop) {
  if (thumbnails.empty()) return;
  // The waveform width is cut into equal slots, one per picture in the order given, with each
  // picture centred in its slot.
  const double slot = g.width / static_cast<double>(thumbnails.size());
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const Thumbnail& thumbnail = thumbnails[i];
    // The height is kPictureHeight unless the slot, less 12 pixels of margin, is too narrow for
    // that at the picture's shape. Example: a 300-pixel slot and a 16:9 picture allow 162, so the
    // height stays 90 and the width is 160.
    const double height = std::min(kPictureHeight, (slot - 12) * thumbnail.height / thumbnail.width);
    const double width = height * thumbnail.width / thumbnail.height;
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5) - width / 2;
    DrawThumbnail(cr, thumbnail, x, top, width);
    const std::string label = std::to_string(thumbnail.frame) + "  " + thumbnail.label;
    Text(cr, x + width / 2, top + height + 15, label, 11, false, kInk, 0.5);
    // The leader runs from under the label to the middle of the frame's span at the top of the
    // lanes.
    const double frameX = (g.FrameX(thumbnail.frame) + g.FrameEndX(thumbnail.frame)) / 2;
    SetColor(cr, kFaint, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x + width / 2, top + height + 20);
    cairo_line_to(cr, frameX, lanesTop - 2);
    cairo_stroke(cr);
  }
}

// Shades one after-lane: the silenced ranges and the ramp frames, each clipped to the shown
// frames. Ranges wholly outside the view are skipped.
void DrawMarks(cairo_t* cr, const Geometry& g, const EdgeMarks& marks, double top, double height) {
  for (const EdgeMarks::Range& range : marks.silent) {
    const int32_t first = std::max(range.first, g.frames.first);
    const int32_t last = std::min(range.last, g.frames.last);
    if (first > last) continue;
    SetColor(cr, kSilent);
    cairo_rectangle(cr, g.FrameX(first), top, g.FrameEndX(last) - g.FrameX(first), height);
    cairo_fill(cr);
  }
  for (int32_t ramp : {marks.rampIn, marks.rampOut}) {
    if (ramp < 0 || !g.Shows(ramp)) continue;
    SetColor(cr, kRamp, 0.8);
    // At least 3 pixels, so a one-frame ramp stays visible on a long edit.
    const double x = g.FrameX(ramp);
    cairo_rectangle(cr, x, top, std::max(g.FrameEndX(ramp) - x, 3.0), height);
    cairo_fill(cr);
  }
}

void DrawWave(cairo_t* cr, const Envelope& envelope, int32_t channel, double top, double height, Color color) {
  const double middle = top + height / 2;
  // A full-scale sample reaches half the lane less 3 pixels. y grows downward, so positive samples
  // rise above the middle.
  const double scale = (height / 2 - 3) / 32768.0;
  SetColor(cr, kFaint, 0.5);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, kLeft, middle + 0.5);
  // One column is one pixel, since the envelope has as many columns as the waveform area is wide.
  cairo_line_to(cr, kLeft + envelope.columns(), middle + 0.5);
  cairo_stroke(cr);
  SetColor(cr, color);
  for (int32_t column = 0; column < envelope.columns(); ++column) {
    if (!envelope.Touched(column)) continue;
    const double high = middle - envelope.Max(channel, column) * scale;
    const double low = middle - envelope.Min(channel, column) * scale;
    // Never thinner than a pixel, so silence shows as a line on the zero axis.
    cairo_rectangle(cr, kLeft + column, std::min(high, middle - 0.5), 1, std::max(low - high, 1.0));
  }
  // All the columns form one path, filled once.
  cairo_fill(cr);
}

// Before and after of each channel; returns the lanes' bottom.
double DrawLanes(cairo_t* cr, const Geometry& g, const PlotContent& content, double top) {
  // The channel count comes from before; after is read with the same channel and column indices.
  const int32_t channels = content.before->channels();
  for (int32_t channel = 0; channel < channels; ++channel) {
    // Mono and stereo by their names; more channels by number, as they lie in the file.
    const std::string name = channels == 1   ? std::string("mono")
                             : channels == 2 ? std::string(channel == 0 ? "left" : "right")
                                             : "ch " + std::to_string(channel + 1);
    for (int lane = 0; lane < 2; ++lane) {
      const bool isAfter = lane == 1;
      SetColor(cr, kLane);
      cairo_rectangle(cr, kLeft, top, g.width, kLaneHeight);
      cairo_fill(cr);
      // The marks go on first, so the after-wave is drawn over them.
      if (isAfter) DrawMarks(cr, g, content.marks, top, kLaneHeight);
      DrawWave(cr, isAfter ? *content.after : *content.before, channel, top, kLaneHeight, isAfter ? kCorrected : kSound);
      Text(cr, kLeft - 12, top + kLaneHeight / 2 - 2, name.c_str(), 14, true, kInk, 1.0);
      Text(cr, kLeft - 12, top + kLaneHeight / 2 + 16, isAfter ? "after" : "before", 13, false,
           isAfter ? kCorrected : kSound, 1.0);
      // Before is followed by kLaneGap and after by kChannelGap. The last gap is taken back at the
      // return, so the result is the bottom of the last lane.
      top += kLaneHeight + (lane == 0 ? kLaneGap : kChannelGap);
    }
  }
  return top - kChannelGap;
}

// The selection: its first frame's start and its last frame's end, across the lanes.
void DrawSelection(cairo_t* cr, const Geometry& g, const EdgeMarks& marks, double top, double bottom) {
  if (!marks.hasSelection) return;
  const int32_t first = std::max(marks.selectionStart, g.frames.first);
  const int32_t last = std::min(marks.selectionEnd, g.frames.last);
  // The selection is clipped to the shown frames; one wholly outside draws nothing.
  if (first > last) return;
  const double x0 = g.FrameX(first);
  const double x1 = g.FrameEndX(last);
  SetColor(cr, kSelection);
  cairo_set_line_width(cr, 1.5);
  const double dashes[] = {5, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  // An edge line is drawn only where the selection really starts or ends inside the view, so a
  // clipped side does not look like an edge.
  if (g.Shows(marks.selectionStart)) {
    cairo_move_to(cr, x0, top - 6);
    cairo_line_to(cr, x0, bottom);
  }
  if (g.Shows(marks.selectionEnd)) {
    cairo_move_to(cr, x1, top - 6);
    cairo_line_to(cr, x1, bottom);
  }
  cairo_stroke(cr);
  // The dash is cleared before the solid 4-pixel bar along the lanes' top, which spans the visible
  // part of the selection.
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, x0, top - 4);
  cairo_line_to(cr, x1, top - 4);
  cairo_stroke(cr);
}

// Each press: a line on the frame the host stood on, labelled above the lanes.
void DrawPresses(cairo_t* cr, const Geometry& g, const std::vector<PressDone>& presses, double top, double bottom) {
  for (size_t i = 0; i < presses.size(); ++i) {
    const PressDone& press = presses[i];
    if (!g.Shows(press.frame)) continue;
    // The line sits at the middle of the frame's span, snapped to a pixel centre so it stays
    // sharp.
    const double x = std::floor((g.FrameX(press.frame) + g.FrameEndX(press.frame)) / 2) + 0.5;
    SetColor(cr, kPress);
    cairo_set_line_width(cr, 1.5);
    const double dashes[] = {2, 3};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, x, top - kMarkBand + 4);
    cairo_line_to(cr, x, bottom);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    const std::string label = std::string(ButtonWord(press.button)) + " pressed on " +
                              std::to_string(press.frame);
    // Right of the line, or left of it where the drawing ends.
    const bool roomRight = x + 4 + 1.1 * TextWidth(cr, label, 11) < kLeft + g.width + kRight;
    // Labels of successive presses alternate between two heights 10 pixels apart, so close
    // neighbours overlap less; i counts every press, shown or not. The last argument puts the
    // label's left end (0.0) or right end (1.0) at the given x.
    Text(cr, roomRight ? x + 4 : x - 4, top - kMarkBand + 2 + 10 * static_cast<double>(i % 2), label, 11, true,
         kPress, roomRight ? 0.0 : 1.0);
  }
}

// The offset: an arrow in the first after-lane, as long as the shift, from the
// ramp-in frame (or the middle) the way the sound moved.
void DrawOffset(cairo_t* cr, const Geometry& g, const PlotContent& content, double afterLaneTop) {
  // A zero offset draws no arrow and no label.
  if (content.offsetMs == 0) return;
  // Pixel length of shiftSamples, but never under 12 pixels, so a small shift still shows.
  const double length = std::max(12.0, g.Width(std::llabs(content.shiftSamples)));
  // The arrow starts at the ramp-in frame when that frame is shown, otherwise at the middle of the
  // shown frames.
  const int32_t anchorFrame = content.marks.rampIn >= 0 && g.Shows(content.marks.rampIn)
                                  ? content.marks.rampIn
                                  : (g.frames.first + g.frames.last) / 2;
  const double x0 = g.FrameX(anchorFrame);
  // A positive shift points right, with the sound later.
  const double direction = content.shiftSamples > 0 ? 1.0 : -1.0;
  const double x1 = x0 + direction * length;
  const double y = afterLaneTop + 14;
  SetColor(cr, kOffset);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, x0, y);
  cairo_line_to(cr, x1, y);
  // The two head strokes run 6 pixels back from the tip, 4 above and below the shaft.
  cairo_move_to(cr, x1 - direction * 6, y - 4);
  cairo_line_to(cr, x1, y);
  cairo_line_to(cr, x1 - direction * 6, y + 4);
  cairo_stroke(cr);
  char label[96];
  // Example: offsetMs 40 with shiftSamples 1920 gives " +40 ms: the sound 1920 samples later". The
  // label is drawn right of whichever arrow end lies further right.
  std::snprintf(label, sizeof label, " %+d ms: the sound %lld samples %s", content.offsetMs,
                static_cast<long long>(std::llabs(content.shiftSamples)), content.shiftSamples > 0 ? "later" : "earlier");
  Text(cr, std::max(x0, x1) + 6, y + 4, SliderLabel(TRACK_OFFSET_MS, "offset") + label, 11, true, kOffset);
}

// Frame numbers, and under them the frames' times, at a spacing that keeps them apart.
void DrawAxis(cairo_t* cr, const Geometry& g, double axisY) {
  SetColor(cr, kInk);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, kLeft, axisY + 0.5);
  cairo_line_to(cr, kLeft + g.width, axisY + 0.5);
  cairo_stroke(cr);
  // At 4 or more pixels per frame, every frame gets a short tick and labelled frames a long one;
  // otherwise only the labelled frames are visited.
  const bool everyFrame = g.width / std::max(g.Count(), 1) >= 4;
  const int32_t step = LabelStep(g, 84);
  // firstLabel is the first multiple of step at or after frames.first: a first frame of 13 with
  // step 5 gives 15.
  const int32_t firstLabel = (g.frames.first + step - 1) / step * step;
  // The loop runs to last + 1, so the end of the last shown frame gets a tick too.
  for (int64_t frame = everyFrame ? g.frames.first : firstLabel; frame <= g.frames.last + 1;
       frame += everyFrame ? 1 : step) {
    const bool labelled = frame % step == 0;
    // Flooring and adding half a pixel keeps the one-pixel tick sharp.
    const double x = std::floor(g.FrameX(frame)) + 0.5;
    SetColor(cr, labelled ? kInk : kFaint);
    cairo_move_to(cr, x, axisY);
    cairo_line_to(cr, x, axisY + (labelled ? 8 : 4));
    cairo_stroke(cr);
    if (!labelled) continue;
    // Labels centred on their tick, but kept inside the drawing at its two ends.
    const double align = x - kLeft < 40 ? 0.0 : kLeft + g.width - x < 40 ? 1.0 : 0.5;
    Text(cr, x, axisY + 22, std::to_string(frame), 12, false, kInk, align);
    // Under each frame number goes that frame's time from GridFrameTime on the input's grid.
    Text(cr, x, axisY + 38, TimeText(GridFrameTime(g.frames.grid, frame)), 11, false, kFaint, align);
  }
  Text(cr, kLeft - 16, axisY + 22, "frame", 12, true, kInk, 1.0);
  Text(cr, kLeft - 16, axisY + 38, "time", 11, true, kFaint, 1.0);
}

}  // namespace

// Chooses frames to picture, with the reasons used in their labels. With a selection, these are
// the first and last frames at full sound and the ramp frames; every press's frame is added as
// well. Frames outside first..last or outside the edit are dropped, and a frame chosen twice keeps
// one entry with its reasons joined by commas. The result is sorted by frame.
std::vector<std::pair<int32_t, std::string>> FramesToPicture(const EdgeMarks& marks,
                                                             const std::vector<PressDone>& presses,
                                                             int32_t frameCount, int32_t first, int32_t last) {
  std::vector<std::pair<int32_t, std::string>> chosen;
  auto add = [&](int64_t frame, const std::string& why) {
    if (frame < first || frame > last || frame < 0 || frame >= frameCount) return;
    for (auto& existing : chosen) {
      if (existing.first == frame) {
        existing.second += ", " + why;
        return;
      }
    }
    chosen.emplace_back(static_cast<int32_t>(frame), why);
  };
  if (marks.hasSelection) {
    // Full sound runs between the silence and ramps at the two ends.
    int64_t firstFull = 0;
    int64_t lastFull = frameCount - 1;
    if (!marks.silent.empty() && marks.silent.front().first == 0) firstFull = marks.silent.front().last + 1;
    if (!marks.silent.empty() && marks.silent.back().last == frameCount - 1) lastFull = marks.silent.back().first - 1;
    if (firstFull == marks.rampIn) ++firstFull;
    if (lastFull == marks.rampOut) --lastFull;
    // When silence and ramps leave no frame at full sound, neither end is added.
    if (firstFull <= lastFull) {
      add(firstFull, "first at full sound");
      add(lastFull, "last at full sound");
    }
    add(marks.rampIn, "ramp-in");
    add(marks.rampOut, "ramp-out");
  }
  for (const PressDone& press : presses) add(press.frame, std::string(ButtonWord(press.button)) + " pressed");
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

bool WritePlot(const std::string& path, const PlotContent& content, PendingFile& file, std::string& error) {
  // The envelope's column count sets the waveform area's width, at one pixel per column.
  const Geometry g{content.frames, static_cast<double>(content.before->columns())};
  const int32_t channels = content.before->channels();
  const double picturesHeight = content.thumbnails.empty() ? 0 : kPictureBand;
  const double lanesTop = kHeader + picturesHeight + kMarkBand;
  // Each channel takes two lanes with kLaneGap between them, and channels are kChannelGap apart.
  // Example: stereo with pictures gives lanesTop 284, lanesHeight 518 and an image 866 pixels
  // high.
  const double lanesHeight = channels * (2 * kLaneHeight + kLaneGap) + (channels - 1) * kChannelGap;
  const int width = static_cast<int>(kLeft + g.width + kRight);
  const int height = static_cast<int>(lanesTop + lanesHeight + kAxis);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  SetColor(cr, kPaper);
  cairo_paint(cr);
  // The order matters. The selection and presses are drawn after the lanes so they lie on top, and
  // the offset arrow goes into channel 0's after-lane, one lane and one gap below lanesTop.
  DrawHeading(cr, content);
  DrawPictures(cr, g, content.thumbnails, kHeader + 4, lanesTop - kMarkBand);
  const double lanesBottom = DrawLanes(cr, g, content, lanesTop);
  DrawSelection(cr, g, content.marks, lanesTop, lanesBottom);
  DrawPresses(cr, g, content.presses, lanesTop, lanesBottom);
  DrawOffset(cr, g, content, lanesTop + kLaneHeight + kLaneGap);
  // The axis line sits 8 pixels below the last lane.
  DrawAxis(cr, g, lanesBottom + 8);
  // The context is released before the surface is written. The surface is destroyed whether or not
  // writing succeeded, and the result of WritePng is returned.
  cairo_destroy(cr);
  const bool ok = WritePng(surface, path, file, error);
  cairo_surface_destroy(surface);
  ReleaseFontCaches();
  return ok;
}
