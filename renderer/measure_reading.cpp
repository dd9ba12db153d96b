#include "renderer/measure_reading.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "measure/onsets.h"
#include "media/edit_sound.h"
#include "media/mono_resampler.h"
#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int64_t kChunk = 16384;  // samples per channel read at a time
constexpr int32_t kRowsReadPerBand = 15;

// The edit's sound as one channel of floats at a chosen rate, a chunk at a time.
class MonoSound {
 public:
  bool Open(const MediaInput& input, int64_t first, int32_t rate, std::string& error) {
    channels_ = input.sound.channels;
    length_ = input.editLength;
    if (rate != input.sound.sampleRate) {
      resampler_.reset(new MonoResampler(input.sound.sampleRate, rate));
      if (!resampler_->ok()) {
        error = "cannot resample " + std::to_string(input.sound.sampleRate) + " Hz to " + std::to_string(rate);
        return false;
      }
    }
    return reader_.Open(input, first, error);
  }
  // Replaces `out` with the next samples; empty once the sound has ended.
  bool Next(std::vector<float>& out, std::string& error) {
    out.clear();
    while (out.empty() && !ended_) {
      buffer_.resize(static_cast<size_t>(kChunk * channels_));
      const int64_t got = reader_.Read(buffer_.data(), kChunk, error);
      if (got < 0) return false;
      mixed_.resize(static_cast<size_t>(got));
      for (int64_t i = 0; i < got; ++i) {
        int32_t sum = 0;
        for (int32_t c = 0; c < channels_; ++c) sum += buffer_[static_cast<size_t>(i * channels_ + c)];
        mixed_[static_cast<size_t>(i)] = static_cast<float>(sum) / (32768.0f * static_cast<float>(channels_));
      }
      ended_ = got == 0;
      if (!resampler_) {
        out.swap(mixed_);
      } else if (ended_) {
        resampler_->Flush(out);
      } else {
        resampler_->Convert(mixed_.data(), got, out);
      }
    }
    return true;
  }
  double Done() const { return length_ > 0 ? static_cast<double>(reader_.position()) / static_cast<double>(length_) : 1; }

 private:
  EditSoundReader reader_;
  std::unique_ptr<MonoResampler> resampler_;
  int32_t channels_ = 1;
  int64_t length_ = 0;
  bool ended_ = false;
  std::vector<int16_t> buffer_;
  std::vector<float> mixed_;
};

// A picture's time on the edit's clock. At a constant frame rate, the exact time of
// its frame on the grid: containers that store times to the millisecond (Matroska)
// would otherwise move each flash by up to half a millisecond.
double PresentationTime(const MediaInput& input, int64_t pts) {
  const double seconds =
      (static_cast<double>(pts) - static_cast<double>(input.firstFramePts)) * input.timeBaseNum / input.timeBaseDen;
  if (input.gridSource != GridSource::VideoStream) return seconds;
  const double frameSeconds = GridFrameSeconds(input.grid);
  const double gridTime = static_cast<double>(std::llround(seconds / frameSeconds)) * frameSeconds;
  return std::fabs(gridTime - seconds) < frameSeconds / 4 ? gridTime : seconds;
}

// Where a picture's luma samples are, when they can be read in place: one plane of
// samples of 8 to 16 bits (little-endian), `step` bytes apart.
struct LumaLayout {
  bool direct = false;
  int32_t bytes = 1;   // per sample
  int32_t step = 1;    // bytes from one sample to the next in a row
  int32_t offset = 0;  // bytes before a row's first sample
  double black = 0;    // the sample values for black and white
  double white = 255;
};

LumaLayout LumaLayoutOf(const AVFrame* frame) {
  LumaLayout layout;
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (format == nullptr) return layout;
  const uint64_t other = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                         AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT;
  const AVComponentDescriptor& luma = format->comp[0];
  if ((format->flags & other) || format->nb_components < 1 || luma.plane != 0 || luma.shift != 0 ||
      luma.depth < 8 || luma.depth > 16) {
    return layout;
  }
  layout.direct = true;
  layout.bytes = luma.depth > 8 ? 2 : 1;
  layout.step = luma.step;
  layout.offset = luma.offset;
  const double scale = static_cast<double>(1 << (luma.depth - 8));
  // Gray pictures and full-range video use every value; other video keeps luma
  // between 16 and 235.
  const bool gray = format->nb_components <= 2;
  if (!gray && frame->color_range != AVCOL_RANGE_JPEG) {
    layout.black = 16 * scale;
    layout.white = 235 * scale;
  } else {
    layout.white = (1 << luma.depth) - 1;
  }
  return layout;
}

// The sum of `count` samples from `line` on, `layout.step` bytes apart.
uint64_t SumSamples(const uint8_t* line, int32_t count, const LumaLayout& layout) {
  if (layout.bytes == 1 && layout.step == 1) {
    // Sixteen running sums side by side, which the compiler turns into vector adds: a
    // 1080p picture has half a million samples to add. A cell's row of 8-bit samples
    // cannot overflow them.
    constexpr int32_t kLanes = 16;
    uint32_t lanes[kLanes] = {};
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
      for (int32_t k = 0; k < kLanes; ++k) lanes[k] += line[i + k];
    }
    uint32_t sum = 0;
    for (int32_t k = 0; k < kLanes; ++k) sum += lanes[k];
    for (; i < count; ++i) sum += line[i];
    return sum;
  }
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* sample = line + static_cast<ptrdiff_t>(i) * layout.step;
    sum += layout.bytes == 1 ? sample[0] : static_cast<uint32_t>(sample[0] | (sample[1] << 8));
  }
  return sum;
}

// Averages a picture's luma over the grid's cells. Of a large picture, some 15 rows
// of each band are read, evenly spaced: a cell's mean stays, to well under a level,
// and where in a band a flash's lit rows start can still be told to a fifteenth of it.
class CellAverager {
 public:
  CellAverager() = default;
  CellAverager(const CellAverager&) = delete;
  CellAverager& operator=(const CellAverager&) = delete;
  ~CellAverager() { sws_freeContext(scaler_); }

  bool Average(const AVFrame* frame, std::vector<double>& cells, std::string& error) {
    const LumaLayout layout = LumaLayoutOf(frame);
    if (layout.direct) {
      AverageLuma(frame->data[0] + layout.offset, frame->linesize[0], frame->width, frame->height, layout, cells);
      return true;
    }
    // Anything else (RGB, palettes): a small gray picture by area, then its cells.
    const int32_t width = kCellColumns * 8, height = kCellRows * 8;
    scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   width, height, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    gray_.resize(static_cast<size_t>(width * height));
    uint8_t* planes[4] = {gray_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width, 0, 0, 0};
    if (scaler_ == nullptr || sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes, strides) < 0) {
      error = "cannot convert the pictures";
      return false;
    }
    LumaLayout gray;
    gray.direct = true;
    AverageLuma(gray_.data(), width, width, height, gray, cells);
    return true;
  }

 private:
  static void AverageLuma(const uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                          const LumaLayout& layout, std::vector<double>& cells) {
    const int32_t rowStep = std::max(1, height / (kCellRows * kRowsReadPerBand));
    std::vector<uint64_t> sums(static_cast<size_t>(kCellColumns * kCellRows), 0);
    std::vector<int64_t> counts(sums.size(), 0);
    for (int32_t y = 0; y < height; y += rowStep) {
      const int32_t band = static_cast<int32_t>(static_cast<int64_t>(y) * kCellRows / height);
      const uint8_t* line = plane + static_cast<ptrdiff_t>(y) * stride;
      for (int32_t column = 0; column < kCellColumns; ++column) {
        const int32_t from = column * width / kCellColumns, to = (column + 1) * width / kCellColumns;
        const size_t cell = static_cast<size_t>(band * kCellColumns + column);
        sums[cell] += SumSamples(line + static_cast<ptrdiff_t>(from) * layout.step, to - from, layout);
        counts[cell] += to - from;
      }
    }
    cells.resize(sums.size());
    for (size_t cell = 0; cell < sums.size(); ++cell) {
      const double mean = counts[cell] > 0 ? static_cast<double>(sums[cell]) / static_cast<double>(counts[cell]) : 0;
      cells[cell] = std::clamp((mean - layout.black) / (layout.white - layout.black), 0.0, 1.0);
    }
  }

  SwsContext* scaler_ = nullptr;
  std::vector<uint8_t> gray_;
};

}  // namespace

bool ReadCellBrightness(const MediaInput& input, CellSeries& series, const ProgressCall& progress,
                        std::string& error) {
  series = CellSeries();
  series.columns = kCellColumns;
  series.rows = kCellRows;
  series.frameSeconds = GridFrameSeconds(input.grid);
  if (input.kind != InputKind::Video) {
    error = input.path + ": has no pictures (a sound file)";
    return false;
  }
  StreamDecoder source;
  if (!OpenStreamDecoder(input.path, input.bytes, input.videoStream, AVMEDIA_TYPE_VIDEO, source, error)) return false;
  // Deblocking smooths block edges; a cell's mean stays the same without it, and the
  // decoder saves a good share of its work. Frame threads take this from the context
  // with each packet.
  source.decoder->skip_loop_filter = AVDISCARD_ALL;
  FramePtr frame(av_frame_alloc());
  CellAverager averager;
  std::vector<double> cells;
  int64_t refused = 0;  // a picture the decoder refuses is not shown; the next one is
  int decoded;
  while ((decoded = DecodeNextFrame(source, frame.get(), refused, error)) == 1) {
    const int64_t pts = frame->best_effort_timestamp;
    if (!averager.Average(frame.get(), cells, error)) {
      error = input.path + ": " + error;
      return false;
    }
    av_frame_unref(frame.get());
    AddCellFrame(series, PresentationTime(input, pts == AV_NOPTS_VALUE ? input.firstFramePts : pts), cells.data());
    if (progress && series.Frames() % 64 == 0 && input.videoFrames > 0) {
      progress(static_cast<double>(series.Frames()) / static_cast<double>(input.videoFrames));
    }
  }
  return decoded == 0;
}

bool FindSoundOnsets(const MediaInput& input, std::vector<double>& onsets, const ProgressCall& progress,
                     std::string& error, std::vector<double>* powers) {
  MonoSound sound;
  if (!sound.Open(input, 0, input.sound.sampleRate, error)) return false;
  OnsetFinder finder(input.sound.sampleRate);
  std::vector<float> chunk;
  do {
    if (!sound.Next(chunk, error)) return false;
    finder.Add(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (progress) progress(sound.Done());
  } while (!chunk.empty());
  for (const Onset& onset : finder.onsets()) {
    onsets.push_back(onset.sample / input.sound.sampleRate);
    if (powers) powers->push_back(onset.power);
  }
  return true;
}

bool CorrelateSounds(const MediaInput& clip, const MediaInput& reference, int64_t searchSamples,
                     CorrelationPeak& peak, const ProgressCall& progress, std::string& error) {
  const int32_t rate = clip.sound.sampleRate;
  MonoSound clipSound, referenceSound;
  if (!clipSound.Open(clip, 0, rate, error) || !referenceSound.Open(reference, 0, rate, error)) return false;
  CrossCorrelator correlator(rate, searchSamples);
  bool clipEnded = false, referenceEnded = false;
  std::vector<float> chunk;
  while ((!clipEnded || !referenceEnded) && !correlator.Saturated()) {
    const bool referenceNext = !referenceEnded && (clipEnded || correlator.WantsReference());
    MonoSound& sound = referenceNext ? referenceSound : clipSound;
    if (!sound.Next(chunk, error)) return false;
    if (referenceNext && !chunk.empty()) {
      correlator.AddReference(chunk.data(), static_cast<int64_t>(chunk.size()));
    } else if (referenceNext) {
      correlator.EndReference();
      referenceEnded = true;
    } else if (!chunk.empty()) {
      correlator.AddClip(chunk.data(), static_cast<int64_t>(chunk.size()));
    } else {
      correlator.EndClip();
      clipEnded = true;
    }
    if (progress) progress(clipSound.Done());
  }
  peak = correlator.Finish();
  return true;
}

bool ReadMonoStretch(const MediaInput& input, int32_t rate, int64_t first, int64_t count,
                     std::vector<float>& samples, std::string& error) {
  samples.assign(static_cast<size_t>(std::max<int64_t>(0, count)), 0.0f);
  // Where the stretch starts in the input's own samples; before sample 0 is silence.
  const int64_t inputRate = input.sound.sampleRate;
  const int64_t startAt = std::max<int64_t>(0, first);
  const int64_t inputFirst = std::min(input.editLength, startAt * inputRate / rate);
  MonoSound sound;
  if (!sound.Open(input, inputFirst, rate, error)) return false;
  // Sample k read lies at (inputFirst / inputRate) seconds + k / rate.
  int64_t position = inputFirst * rate / inputRate;
  std::vector<float> chunk;
  while (position < first + count) {
    if (!sound.Next(chunk, error)) return false;
    if (chunk.empty()) break;
    for (float value : chunk) {
      if (position >= first && position < first + count) samples[static_cast<size_t>(position - first)] = value;
      ++position;
    }
  }
  return true;
}
