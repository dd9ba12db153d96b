#pragma once
// The picture of a render: the waveform before and after, one pair of lanes per
// channel, with the selection, the ramp frames, the silenced frames, the presses and
// the offset marked, frame numbers and times on the axis, and, for a video, small
// pictures of the frames that matter above the waveform. A PNG drawn with cairo.
//
// The waveform is gathered as the sound streams past (Envelope), so a long render's
// picture holds one minimum and maximum per pixel column, not the sound. A part of a
// long edit can be drawn alone (--plot-range), so that its ramps can be seen.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/frame_grid.h"
#include "renderer/render.h"

// The smallest and largest sample of each channel in each pixel column, for the
// samples [from, to) of a sound that is fed from its first sample on.
class Envelope {
 public:
  Envelope(int32_t columns, int64_t from, int64_t to, int32_t channels);
  // The sound's next samples, interleaved; those outside [from, to) are passed over.
  void Add(const int16_t* interleaved, int64_t frames);

  int32_t columns() const { return columns_; }
  int32_t channels() const { return channels_; }
  int16_t Min(int32_t channel, int32_t column) const { return min_[Index(channel, column)]; }
  int16_t Max(int32_t channel, int32_t column) const { return max_[Index(channel, column)]; }
  bool Touched(int32_t column) const { return touched_[column] != 0; }

 private:
  size_t Index(int32_t channel, int32_t column) const {
    return static_cast<size_t>(column) * channels_ + channel;
  }
  int32_t columns_;
  int64_t from_;
  int64_t span_;
  int32_t channels_;
  int64_t position_ = 0;  // samples per channel fed so far
  std::vector<int16_t> min_;
  std::vector<int16_t> max_;
  std::vector<char> touched_;
};

constexpr int32_t kPlotColumns = 1500;  // width of the waveform area in pixels

// The frames drawn, on the sound's time line, worked out from the grid as needed.
struct PlotFrames {
  FrameGrid grid;
  int32_t sampleRate = 0;
  int64_t length = 0;   // samples per channel of the whole sound
  int32_t first = 0;    // the frames drawn, inclusive
  int32_t last = 0;
  // Start of the frame in samples (the end of the sound for frames past it).
  int64_t Start(int64_t frame) const {
    return std::min(GridFrameStart(grid, sampleRate, std::max<int64_t>(frame, 0)), length);
  }
};

// A small picture of one frame of the video.
struct Thumbnail {
  int32_t frame = 0;
  std::string label;           // why it is shown: "ramp-in", "start@120", ...
  int32_t width = 0;           // pixels
  int32_t height = 0;
  std::vector<uint8_t> rgb;    // width * height * 3 bytes, row by row
};

struct PlotText {
  std::string title;     // first line
  std::string settings;  // second line
};

// What one picture shows.
struct PlotContent {
  PlotText text;
  PlotFrames frames;
  const Envelope* before = nullptr;
  const Envelope* after = nullptr;
  EdgeMarks marks;
  std::vector<PressDone> presses;
  int32_t offsetMs = 0;          // the offset as applied (0 when it was not)
  int64_t shiftSamples = 0;      // positive: later
  std::vector<Thumbnail> thumbnails;
};

// The picture's two lines of text: the files, then the settings and the grid.
PlotText DescribeRender(const RenderReport& report);

// The frames whose pictures a video's plot shows, in frame order, each once, with
// why: the first and last frame at full sound, the two ramp frames, each press's
// frame; only those within first..last.
std::vector<std::pair<int32_t, std::string>> FramesToPicture(const EdgeMarks& marks,
                                                             const std::vector<PressDone>& presses,
                                                             int32_t frameCount, int32_t first, int32_t last);

// Draws the picture and writes it as PNG under a temporary name beside `path`; the
// caller commits it. Returns false with error set on failure.
class PendingFile;
bool WritePlot(const std::string& path, const PlotContent& content, PendingFile& file, std::string& error);
