/*
 * Wraps FFmpeg's C calls for the media layer: it opens a container from a file or from bytes held
 * in memory, opens a decoder for one of its streams, pulls decoded frames, seeks, and builds
 * resamplers. Memory input goes through an AVIOContext whose opaque MemoryReader is freed by
 * CloseMemoryIo, which InputContextCloser calls when the demuxer context has AVFMT_FLAG_CUSTOM_IO
 * set. OpenStreamDecoder fills a StreamDecoder, and DecodeNextFrame and SeekStream then drive it,
 * sharing its packet, its draining flag and its last-sent packet fields. Failures come back as
 * null handles, or as false with a one-line message in error.
 */
#include "media/ffmpeg_handles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// Where a memory input's reader stands.
struct MemoryReader {
  // The reader works on the caller's bytes in place, so those bytes must stay valid for as long as
  // the AVIOContext reads them.
  InputBytes bytes;
  int64_t position = 0;  // may lie past the end after a seek, as in a file; reads there end
};

// Copies at most `size` bytes from the position and advances it. For example, with 100 bytes and
// the position at 90, a request for 32768 gets 10 and the next call gets AVERROR_EOF. FFmpeg's
// read callbacks mark the end that way, not with 0.
int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  MemoryReader& reader = *static_cast<MemoryReader*>(opaque);
  const int64_t left = static_cast<int64_t>(reader.bytes.size) - reader.position;
  if (left <= 0 || size <= 0) return AVERROR_EOF;
  const int count = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buffer, reader.bytes.data + reader.position, static_cast<size_t>(count));
  reader.position += count;
  return count;
}

// AVSEEK_FORCE is only a hint, so it is masked off before whence is compared. AVSEEK_SIZE reports
// the total without moving the position. For example, from position 10, SEEK_CUR by -20 would
// reach -10 and is refused with EINVAL.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  MemoryReader& reader = *static_cast<MemoryReader*>(opaque);
  const int64_t size = static_cast<int64_t>(reader.bytes.size);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = reader.position;
  } else if (whence == SEEK_END) {
    base = size;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  // The offset comes from the file's own fields: refuse what would overflow or lie before the start.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
  reader.position = base + offset;
  return reader.position;
}

}  // namespace

AVIOContext* OpenMemoryIo(const InputBytes& bytes) {
  constexpr int kBufferSize = 32768;
  // The buffer comes from av_malloc because FFmpeg may free it or swap it for another once it owns
  // it.
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  MemoryReader* reader = new MemoryReader{bytes, 0};
  // The write flag is 0 and there is no write callback, so the context only reads. If allocation
  // fails, both the buffer and the reader are released here, because nothing else owns them yet.
  AVIOContext* io = buffer != nullptr ? avio_alloc_context(buffer, kBufferSize, 0, reader, ReadMemory, nullptr, SeekMemory)
                                      : nullptr;
  if (io == nullptr) {
    av_free(buffer);
    delete reader;
  }
  return io;
}

void CloseMemoryIo(AVIOContext* io) {
  if (io == nullptr) return;
  // The reader is reached through opaque. The buffer is freed through io->buffer, not the pointer
  // first handed over. avio_context_free frees neither of them, so both go before it.
  delete static_cast<MemoryReader*>(io->opaque);
  av_freep(&io->buffer);  // FFmpeg may have replaced the buffer it was given
  avio_context_free(&io);
}

InputContext OpenContainer(const std::string& path, const InputBytes& bytes, std::string& error) {
  // Set before any FFmpeg call, so that the open below reports only through error.
  QuietFfmpegLog();
  AVFormatContext* raw = nullptr;
  AVIOContext* memory = nullptr;
  if (bytes.data != nullptr) {
    raw = avformat_alloc_context();
    memory = OpenMemoryIo(bytes);
    if (raw == nullptr || memory == nullptr) {
      avformat_free_context(raw);
      CloseMemoryIo(memory);
      error = path + ": out of memory";
      return nullptr;
    }
    raw->pb = memory;
    // With this flag, avformat_close_input leaves pb alone, and InputContextCloser frees it
    // through CloseMemoryIo instead.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // From memory the name only names the input; from a file it is the file's URL.
  const std::string url = memory != nullptr ? path : FileUrl(path);
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, nullptr);
  if (opened < 0) {
    CloseMemoryIo(memory);  // FFmpeg freed the context, but not I/O it was handed
    error = path + ": not a sound or video file that can be read (" + AvErrorText(opened) + ")";
    return nullptr;
  }
  // From here the handle owns the context, so the early return below also closes it and any memory
  // I/O.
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
  // Gives the decoder the time base in which the packets' pts, dts and durations are counted.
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

// Fills path and type before anything can fail, so the messages name the input. Each call opens
// its own container, even for an input that is already open.
bool OpenStreamDecoder(const std::string& path, const InputBytes& bytes, int stream, AVMediaType type,
                       StreamDecoder& decoder, std::string& error) {
  const std::string name = std::string(av_get_media_type_string(type)) + " stream " + std::to_string(stream);
  decoder.path = path;
  decoder.type = type;
  decoder.context = OpenContainer(path, bytes, error);
  if (!decoder.context) return false;
  if (stream < 0 || stream >= static_cast<int>(decoder.context->nb_streams)) {
    error = path + ": the " + name + " is gone";
    return false;
  }
  for (unsigned i = 0; i < decoder.context->nb_streams; ++i) {
    // With every other stream discarded, the demuxer can skip their packets. DecodeNextFrame still
    // checks stream_index for any that come through.
    decoder.context->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  decoder.decoder = OpenDecoder(decoder.context->streams[stream], error);
  if (!decoder.decoder) {
    error = path + ": " + name + ": " + error;
    return false;
  }
  decoder.packet.reset(av_packet_alloc());
  decoder.stream = stream;
  decoder.draining = false;
  return true;
}

namespace {

// Samples per channel in a packet of a sound codec whose frames are all one length
// (AAC, MP3, AC-3, ...); 0 for others.
int64_t FixedFrameSamples(const AVStream* stream) {
  const AVCodecParameters* codec = stream->codecpar;
  return codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->frame_size > 0 ? codec->frame_size : 0;
}

}  // namespace

// Asks the decoder for a frame before reading, so that frames it already holds come out first. It
// reads only when the decoder answers EAGAIN. An error from receive_frame is charged to the packet
// sent last.
int DecodeNextFrame(StreamDecoder& decoder, AVFrame* frame, int64_t& refusedPackets, std::string& error) {
  const char* content = decoder.type == AVMEDIA_TYPE_AUDIO ? "sound" : "video";
  AVPacket* packet = decoder.packet.get();
  int errorsInARow = 0;  // a decoder that only ever fails is not waited on forever
  while (true) {
    const int received = avcodec_receive_frame(decoder.decoder.get(), frame);
    if (received == 0) return 1;
    if (received == AVERROR_EOF) return 0;
    if (received != AVERROR(EAGAIN)) {
      // Gives up after more than 100 errors in a row, or at once when memory is exhausted. Any
      // other error skips the packet and decoding goes on.
      if (++errorsInARow > 100 || received == AVERROR(ENOMEM)) {
        error = decoder.path + ": the " + content + " cannot be decoded (" + AvErrorText(received) + ")";
        return -1;
      }
      ++refusedPackets;
      decoder.damaged.push_back({decoder.sentPts, decoder.sentDuration, decoder.sentSamples});
      // Zeroed so that a second error for the same packet is listed without its length or samples
      // again.
      decoder.sentDuration = 0;  // its length is counted once
      decoder.sentSamples = 0;
      continue;
    }
    const int read = av_read_frame(decoder.context.get(), packet);
    if (read == AVERROR_EOF) {
      // The second end of the container, after the drain request, means the decoder has nothing
      // left.
      if (decoder.draining) return 0;
      decoder.draining = true;
      // A null packet asks the decoder for everything it still holds. Frames keep coming through
      // receive until it answers AVERROR_EOF.
      avcodec_send_packet(decoder.decoder.get(), nullptr);
      continue;
    }
    if (read < 0) {
      error = decoder.path + ": reading the " + content + " failed (" + AvErrorText(read) + ")";
      return -1;
    }
    if (packet->stream_index == decoder.stream) {
      const AVStream* stream = decoder.context->streams[decoder.stream];
      // Falls back to dts when the packet has no pts. This is the value a later Damage entry
      // records.
      decoder.sentPts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      decoder.sentDuration = packet->duration;
      decoder.sentSamples = FixedFrameSamples(stream);
      const int sent = avcodec_send_packet(decoder.decoder.get(), packet);
      // A refusal on sending, other than EAGAIN, records the packet as damaged in the same way a
      // receive error does.
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        ++refusedPackets;
        decoder.damaged.push_back({decoder.sentPts, decoder.sentDuration, decoder.sentSamples});
        decoder.sentDuration = 0;
        decoder.sentSamples = 0;
      }
    }
    av_packet_unref(packet);
  }
}

int SeekStream(StreamDecoder& decoder, int64_t timestamp) {
  const int sought = av_seek_frame(decoder.context.get(), decoder.stream, timestamp, AVSEEK_FLAG_BACKWARD);
  if (sought < 0) return sought;
  // Without the flush, the decoder would still hand out frames from before the seek.
  avcodec_flush_buffers(decoder.decoder.get());
  // Cleared so that reads resume after a seek made past the end.
  decoder.draining = false;
  return sought;
}

Resampler OpenResampler(const AVChannelLayout* layout, AVSampleFormat toFormat, int toRate,
                        AVSampleFormat fromFormat, int fromRate) {
  SwrContext* raw = nullptr;
  // FFmpeg 5.1 takes the layouts without const; it does not change them.
  AVChannelLayout* same = const_cast<AVChannelLayout*>(layout);
  // The same layout is given for input and output, so only the sample format and the rate change.
  const int set = swr_alloc_set_opts2(&raw, same, toFormat, toRate, same, fromFormat, fromRate, 0, nullptr);
  Resampler resampler(raw);
  // Resetting the handle frees a context that was allocated but failed to initialise; a null one
  // is left as it is.
  if (set < 0 || swr_init(raw) < 0) resampler.reset();
  return resampler;
}

bool IsLosslessCodec(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  // A codec marked both lossless and lossy, because it has both modes, does not count as lossless.
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) &&
         !(descriptor->props & AV_CODEC_PROP_LOSSY);
}

bool IsFloatSampleFormat(int format) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
  return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

// Called on every container open; the level is a process-wide libavutil setting. Setting the
// environment variable to any value switches logging to debug.
void QuietFfmpegLog() { av_log_set_level(getenv("BRISDALE_FFMPEG_LOG") ? AV_LOG_DEBUG : AV_LOG_FATAL); }
