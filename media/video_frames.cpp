/*
 * Decodes a video stream through StreamDecoder and converts each picture with libswscale into one
 * reused frame of the asked size and format. Open rebuilds all state and allocates the converted
 * frame's buffer. SeekToFrame moves the decoder and sets a presentation time below which Next
 * drops pictures. Next decodes until it finds a picture at or past that time, converts it and
 * points the caller's VideoPicture at the shared buffer, so each call overwrites the previous
 * picture's pixels.
 */
#include "media/video_frames.h"

#include <cmath>

#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

struct VideoFrameReader::State {
  const MediaInput* input = nullptr;
  StreamDecoder source;
  FramePtr decoded{av_frame_alloc()};
  FramePtr converted{av_frame_alloc()};
  SwsContext* scaler = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // INT64_MIN lets every picture through until the first seek.
  int64_t skipBefore = INT64_MIN;  // pictures before this pts are passed over (after a seek)

  // sws_freeContext does nothing for a null context, so a reader that never converted a picture
  // frees nothing.
  ~State() { sws_freeContext(scaler); }
};

VideoFrameReader::VideoFrameReader() : state_(new State) {}
VideoFrameReader::~VideoFrameReader() = default;

bool VideoFrameReader::Open(const MediaInput& input, PictureFormat format, int32_t width,
                            int32_t height, std::string& error) {
  if (input.kind != InputKind::Video) {
    error = input.path + ": has no pictures (a sound file)";
    return false;
  }
  // A fresh State drops any earlier decoder, scaler and skip point, so Open can be called again.
  state_.reset(new State);
  State& s = *state_;
  s.input = &input;
  if (!OpenStreamDecoder(input.path, input.bytes, input.videoStream, AVMEDIA_TYPE_VIDEO, s.source, error)) return false;
  const AVCodecParameters* parameters = s.source.context->streams[s.source.stream]->codecpar;
  // Zero or negative sizes keep the stream's own.
  s.width = width > 0 ? width : parameters->width;
  s.height = height > 0 ? height : parameters->height;
  s.converted->format = format == PictureFormat::Gray8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
  s.converted->width = s.width;
  s.converted->height = s.height;
  // Alignment 0 lets libavutil choose it; a stream reporting a zero size is refused here.
  if (s.width <= 0 || s.height <= 0 || av_frame_get_buffer(s.converted.get(), 0) < 0) {
    error = input.path + ": cannot hold pictures of " + std::to_string(s.width) + "x" + std::to_string(s.height);
    return false;
  }
  return true;
}

bool VideoFrameReader::SeekToFrame(int64_t frame, std::string& error) {
  State& s = *state_;
  const MediaInput& input = *s.input;
  // The frame's time on the container's clock, in the video's time base.
  const int64_t nanoseconds = GridFrameTime(input.grid, frame);
  // Example: 40,000,000 ns in a time base of 1/12800 is 512 ticks.
  const int64_t ticks = av_rescale_q(nanoseconds, AVRational{1, 1000000000},
                                     AVRational{input.timeBaseNum, input.timeBaseDen});
  // Times are offset by firstFramePts because the edit's clock starts at the first video frame.
  const int64_t target = input.firstFramePts + ticks;
  const int sought = SeekStream(s.source, target);
  if (sought < 0) {
    error = input.path + ": cannot seek to frame " + std::to_string(frame) + " (" + AvErrorText(sought) + ")";
    return false;
  }
  // Half a frame of slack: timestamps rounded to the time base still count as the frame.
  const int64_t halfFrame = av_rescale_q(GridFrameTime(input.grid, 1) / 2, AVRational{1, 1000000000},
                                         AVRational{input.timeBaseNum, input.timeBaseDen});
  // Example: frames of 40 ms at 1/12800 give a half frame of 256 ticks, so with target 512 any
  // picture from 256 on is kept.
  s.skipBefore = target - halfFrame;
  return true;
}

int VideoFrameReader::Next(VideoPicture& picture, std::string& error) {
  State& s = *state_;
  const MediaInput& input = *s.input;
  int64_t refused = 0;  // a picture the decoder refuses is not shown; the next one is
  while (true) {
    const int decoded = DecodeNextFrame(s.source, s.decoded.get(), refused, error);
    s.source.damaged.clear();
    // 0 at the end and -1 on failure pass straight to the caller.
    if (decoded != 1) return decoded;
    const int64_t pts = s.decoded->best_effort_timestamp;
    // A picture without a timestamp is never skipped.
    if (pts != AV_NOPTS_VALUE && pts < s.skipBefore) {
      av_frame_unref(s.decoded.get());
      continue;
    }
    // The cached context is reused while the decoded size and format stay the same, and rebuilt
    // when they change mid-stream.
    s.scaler = sws_getCachedContext(s.scaler, s.decoded->width, s.decoded->height,
                                    static_cast<AVPixelFormat>(s.decoded->format), s.width, s.height,
                                    static_cast<AVPixelFormat>(s.converted->format), SWS_AREA,
                                    nullptr, nullptr, nullptr);
    // The converted buffer must be writable before sws_scale fills it.
    if (s.scaler == nullptr || av_frame_make_writable(s.converted.get()) < 0) {
      error = input.path + ": cannot convert the pictures";
      return -1;
    }
    sws_scale(s.scaler, s.decoded->data, s.decoded->linesize, 0, s.decoded->height,
              s.converted->data, s.converted->linesize);
    av_frame_unref(s.decoded.get());
    // Example: pts 1512, firstFramePts 1000, time base 1/12800 gives 0.04 s; at videoRate 25 and
    // videoScale 1, gridFrame is llround(1.0) = 1.
    const double seconds =
        (static_cast<double>(pts) - static_cast<double>(input.firstFramePts)) * input.timeBaseNum / input.timeBaseDen;
    picture.seconds = seconds;
    picture.gridFrame = std::llround(seconds * input.grid.videoRate / input.grid.videoScale);
    picture.width = s.width;
    picture.height = s.height;
    // Points into the converted frame, which the next call overwrites.
    picture.pixels = s.converted->data[0];
    picture.stride = s.converted->linesize[0];
    return 1;
  }
}
