#pragma once
// Owning handles for FFmpeg's C objects, and its error codes as text. Internal to the
// media layer: nothing outside media/ includes FFmpeg's headers.

#include <memory>
#include <string>
#include <vector>

#include "media/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

// An AVIOContext that reads and seeks over the bytes in place, for an input held in
// memory; null when out of memory. CloseMemoryIo frees it (and leaves the bytes alone).
AVIOContext* OpenMemoryIo(const InputBytes& bytes);
void CloseMemoryIo(AVIOContext* io);

// Closes a demuxer's context, and the memory I/O it reads through, if any: FFmpeg
// leaves I/O it did not open itself to its owner.
struct InputContextCloser {
  void operator()(AVFormatContext* context) const {
    AVIOContext* memory = (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
    avformat_close_input(&context);
    CloseMemoryIo(memory);
  }
};
// A muxer's context, and its file if one was opened.
struct OutputContextCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct CodecContextCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerCloser {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputContextCloser>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using Resampler = std::unique_ptr<SwrContext, ResamplerCloser>;

// FFmpeg's description of an error code, e.g. "Invalid data found when processing input".
std::string AvErrorText(int code);

// The path as FFmpeg's URL of a local file. FFmpeg takes what comes before a path's
// first colon for a protocol ("take:1.mp4" would be the protocol "take"), so every
// file the media layer opens goes through the file protocol by name.
std::string FileUrl(const std::string& path);

// Opens a container for reading, the file at `path` or the bytes when they are set,
// and reads its streams' parameters. On failure returns null with a one-line reason
// (path first) in error.
InputContext OpenContainer(const std::string& path, const InputBytes& bytes, std::string& error);
inline InputContext OpenContainer(const std::string& path, std::string& error) {
  return OpenContainer(path, InputBytes{}, error);
}

// Opens a decoder for the stream, its packets' time base set. Null with error set on
// failure.
CodecContext OpenDecoder(const AVStream* stream, std::string& error);

// One stream of a container, opened for decoding; the demuxer skips every other stream.
struct StreamDecoder {
  std::string path;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;  // names the stream in messages
  InputContext context;
  CodecContext decoder;
  PacketPtr packet;
  int stream = -1;
  bool draining = false;  // the container has ended; the decoder gives what it still holds
  // The last packet given to the decoder, in the stream's time base: an error the
  // decoder reports on receiving a frame is that packet's.
  int64_t sentPts = AV_NOPTS_VALUE;
  int64_t sentDuration = 0;
  int64_t sentSamples = 0;
  // Packets the decoder could not decode since the caller last looked (and cleared it).
  struct Damage {
    int64_t pts;       // the stream's time base; AV_NOPTS_VALUE when unknown
    int64_t duration;  // the stream's time base; 0 when unknown
    int64_t samples;   // per channel, for a sound codec of fixed frames (exact); else 0
  };
  std::vector<Damage> damaged;
};

// Opens the container (the file at `path`, or the bytes when set) and a decoder for its
// stream `stream`, of type `type`. False with a one-line error (path first) on failure.
bool OpenStreamDecoder(const std::string& path, const InputBytes& bytes, int stream, AVMediaType type,
                       StreamDecoder& decoder, std::string& error);

// The stream's next decoded frame into `frame`, reading packets as the decoder asks and
// draining it at the container's end. 1: a frame; 0: no more; -1: failure, error set.
// A packet that cannot be decoded, whether the decoder says so on taking the packet or
// on giving its frame, is skipped, counted in refusedPackets and listed in
// decoder.damaged.
int DecodeNextFrame(StreamDecoder& decoder, AVFrame* frame, int64_t& refusedPackets, std::string& error);

// Seeks the stream to the key frame at or before `timestamp` (its time base) and lets
// the decoder forget what it held. FFmpeg's error code, or >= 0.
int SeekStream(StreamDecoder& decoder, int64_t timestamp);

// A converter from one sample format and rate to another, for sound of this channel
// layout. Null when libswresample refuses them.
Resampler OpenResampler(const AVChannelLayout* layout, AVSampleFormat toFormat, int toRate,
                        AVSampleFormat fromFormat, int fromRate);

// A codec that gives back exactly what it was given (FLAC, PCM, ALAC, FFV1, ...).
bool IsLosslessCodec(AVCodecID codec);

// Samples stored as floating point (float or double, packed or planar).
bool IsFloatSampleFormat(int format);

// FFmpeg's log is quiet but for fatal errors: the media layer reports in its own words.
// With BRISDALE_FFMPEG_LOG set in the environment, FFmpeg logs everything (debugging).
void QuietFfmpegLog();
