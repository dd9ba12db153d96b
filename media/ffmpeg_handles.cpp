#include "media/ffmpeg_handles.h"
#include <cstdlib>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string FileUrl(const std::string& path) { return "file:" + path; }

InputContext OpenContainer(const std::string& path, std::string& error) {
  QuietFfmpegLog();
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, FileUrl(path).c_str(), nullptr, nullptr);
  if (opened < 0) {
    error = path + ": not a sound or video file that can be read (" + AvErrorText(opened) + ")";
    return nullptr;
  }
  InputContext context(raw);
  const int found = avformat_find_stream_info(context.get(), nullptr);
  if (found < 0) {
    error = path + ": cannot read the streams' parameters (" + AvErrorText(found) + ")";
    return nullptr;
  }
  return context;
}

CodecContext OpenDecoder(const AVStream* stream, std::string& error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    error = std::string("no decoder for the codec ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    error = "out of memory for a decoder";
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  // Pictures decode on every core (frame threads: the same pictures, a few frames
  // later); sound decoders gain nothing from threads.
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) context->thread_count = 0;
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    error = std::string("cannot open the ") + codec->name + " decoder (" + AvErrorText(opened) + ")";
    return nullptr;
  }
  return context;
}

Resampler OpenResampler(const AVChannelLayout* layout, AVSampleFormat toFormat, int toRate,
                        AVSampleFormat fromFormat, int fromRate) {
  SwrContext* raw = nullptr;
  // FFmpeg 5.1 takes the layouts without const; it does not change them.
  AVChannelLayout* same = const_cast<AVChannelLayout*>(layout);
  const int set = swr_alloc_set_opts2(&raw, same, toFormat, toRate, same, fromFormat, fromRate, 0, nullptr);
  Resampler resampler(raw);
  if (set < 0 || swr_init(raw) < 0) resampler.reset();
  return resampler;
}

bool IsLosslessCodec(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) &&
         !(descriptor->props & AV_CODEC_PROP_LOSSY);
}

bool IsFloatSampleFormat(int format) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
  return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

void QuietFfmpegLog() { av_log_set_level(getenv("BRISDALE_FFMPEG_LOG") ? AV_LOG_DEBUG : AV_LOG_FATAL); }
