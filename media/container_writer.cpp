#include "media/container_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "media/ffmpeg_handles.h"
#include "media/pending_file.h"
#include "media/sound_file_writer.h"  // FileExtension

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace {

// ---- Choosing the encoder --------------------------------------------------------------

// FFmpeg's encoder for a codec, where the usual one is a library's.
const AVCodec* EncoderForCodec(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MP3: return avcodec_find_encoder_by_name("libmp3lame");
    case AV_CODEC_ID_VORBIS: return avcodec_find_encoder_by_name("libvorbis");
    case AV_CODEC_ID_OPUS: return avcodec_find_encoder_by_name("libopus");
    default: return avcodec_find_encoder(codec);
  }
}

// Short names for --audio-codec, then any encoder of FFmpeg's by its own name.
const AVCodec* EncoderForName(const std::string& name) {
  struct Alias {
    const char* name;
    const char* encoder;
  };
  static const Alias kAliases[] = {
      {"pcm", "pcm_s16le"}, {"mp3", "libmp3lame"}, {"opus", "libopus"}, {"vorbis", "libvorbis"},
  };
  for (const Alias& alias : kAliases) {
    if (name == alias.name) return avcodec_find_encoder_by_name(alias.encoder);
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
  if (encoder == nullptr) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
    if (descriptor != nullptr) encoder = EncoderForCodec(descriptor->id);
  }
  return encoder != nullptr && encoder->type == AVMEDIA_TYPE_AUDIO ? encoder : nullptr;
}

// The floor for a bit rate taken from the input: a stream's stated rate is its
// average, which a near-silent stream brings far below what its encoder was set to.
constexpr int64_t kLeastBitRatePerChannel = 48000;

// A bit rate like the common ones for the codec, per channel count.
int64_t DefaultBitRate(AVCodecID codec, int32_t channels) {
  int64_t stereo = 128000;
  if (codec == AV_CODEC_ID_MP3 || codec == AV_CODEC_ID_AC3) stereo = 192000;
  if (codec == AV_CODEC_ID_VORBIS) stereo = 160000;
  return channels == 1 ? stereo / 2 : stereo;
}

const char* MediaTypeName(AVMediaType type) {
  const char* name = av_get_media_type_string(type);
  return name != nullptr ? name : "unknown";
}

// Whether the container holds the codec; FFmpeg cannot always tell (then the header will).
bool ContainerRefuses(const AVOutputFormat* format, AVCodecID codec) {
  return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0;
}

}  // namespace

bool IsContainerFileName(const std::string& path) {
  return av_guess_format(nullptr, path.c_str(), nullptr) != nullptr;
}

MediaStatus PlanContainerOutput(const MediaInput& input, const std::string& outputPath,
                                const std::string& audioCodec, ContainerPlan& plan,
                                std::string& error) {
  plan = ContainerPlan{};
  const AVOutputFormat* format = av_guess_format(nullptr, outputPath.c_str(), nullptr);
  if (format == nullptr) {
    const std::string extension = FileExtension(input.path);
    error = outputPath + ": no video container of that name; name the output like the input" +
            (extension.empty() ? std::string() : " (." + extension + ")");
    return MediaStatus::BadRequest;
  }
  plan.muxer = format->name;
  plan.containerName = format->long_name != nullptr ? format->long_name : format->name;

  InputContext context = OpenContainer(input.path, error);
  if (!context) return MediaStatus::Failed;
  const AVStream* sound = context->streams[input.audioStream];
  const AVCodecID inputCodec = sound->codecpar->codec_id;
  const AVCodec* encoder = nullptr;
  if (audioCodec.empty()) {
    encoder = EncoderForCodec(inputCodec);
    if (encoder == nullptr) {
      error = input.path + ": FFmpeg has no encoder for the sound's codec (" + avcodec_get_name(inputCodec) +
              "); choose one with --audio-codec (aac, flac, pcm, ...)";
      return MediaStatus::Failed;
    }
  } else {
    encoder = EncoderForName(audioCodec);
    if (encoder == nullptr) {
      error = "--audio-codec " + audioCodec + ": FFmpeg has no audio encoder of that name";
      return MediaStatus::BadRequest;
    }
  }
  plan.encoder = encoder->name;
  plan.codec = avcodec_get_name(encoder->id);
  if (!IsLosslessCodec(encoder->id)) {
    plan.bitRate = encoder->id == inputCodec && sound->codecpar->bit_rate > 0
                       ? std::max(sound->codecpar->bit_rate, kLeastBitRatePerChannel * input.sound.channels)
                       : DefaultBitRate(encoder->id, input.sound.channels);
  }
  if (ContainerRefuses(format, encoder->id)) {
    error = outputPath + ": " + plan.containerName + " cannot hold " + plan.codec +
            " sound; choose another with --audio-codec";
    return MediaStatus::Failed;
  }

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* parameters = context->streams[i]->codecpar;
    if (static_cast<int>(i) == input.audioStream) continue;
    if (parameters->codec_id == AV_CODEC_ID_NONE && static_cast<int>(i) == input.videoStream) {
      error = input.path + ": the video stream's codec is one FFmpeg does not know, so it cannot be copied";
      return MediaStatus::Failed;
    }
    if (parameters->codec_id == AV_CODEC_ID_NONE && parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT) {
      plan.leftOut.push_back("stream " + std::to_string(i) + " (" + MediaTypeName(parameters->codec_type) +
                             ", a codec FFmpeg does not know)");
      continue;
    }
    if (ContainerRefuses(format, parameters->codec_id)) {
      error = outputPath + ": " + plan.containerName + " cannot hold stream " + std::to_string(i) + " (" +
              MediaTypeName(parameters->codec_type) + ", " + avcodec_get_name(parameters->codec_id) +
              "); name the output like the input";
      return MediaStatus::Failed;
    }
    plan.copiedStreams.push_back(static_cast<int>(i));
  }
  return MediaStatus::Ok;
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

struct FifoCloser {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// The encoder's preferred layout of samples: 16-bit where it takes them.
AVSampleFormat ChooseSampleFormat(const AVCodec* encoder) {
  if (encoder->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
    if (*format == AV_SAMPLE_FMT_S16 || *format == AV_SAMPLE_FMT_S16P) return *format;
  }
  return encoder->sample_fmts[0];
}

void CopyStreamSideData(const AVStream* from, AVStream* to) {
  for (int i = 0; i < from->nb_side_data; ++i) {
    const AVPacketSideData& side = from->side_data[i];
    uint8_t* copy = av_stream_new_side_data(to, side.type, side.size);
    if (copy != nullptr) std::copy(side.data, side.data + side.size, copy);
  }
}

bool CopyChapters(const AVFormatContext* from, AVFormatContext* to) {
  if (from->nb_chapters == 0) return true;
  to->chapters = static_cast<AVChapter**>(av_calloc(from->nb_chapters, sizeof(AVChapter*)));
  if (to->chapters == nullptr) return false;
  for (unsigned i = 0; i < from->nb_chapters; ++i) {
    const AVChapter* chapter = from->chapters[i];
    AVChapter* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (copy == nullptr) return false;
    copy->id = chapter->id;
    copy->time_base = chapter->time_base;
    copy->start = chapter->start;
    copy->end = chapter->end;
    av_dict_copy(&copy->metadata, chapter->metadata, 0);
    to->chapters[to->nb_chapters++] = copy;
  }
  return true;
}

}  // namespace

struct ContainerWriter::State {
  const MediaInput* input = nullptr;
  std::string path;
  PendingFile file;
  InputContext source;  // the input, read again for the packets that are copied
  OutputContext output;
  CodecContext encoder;
  Resampler converter;
  std::unique_ptr<AVAudioFifo, FifoCloser> fifo;
  std::vector<int> outputIndex;  // per input stream: the output stream it is copied to, or -1
  int soundOutput = -1;
  int frameSize = 0;             // samples per channel the encoder takes at once
  bool padLastFrame = false;     // the encoder takes no shorter last frame
  int64_t firstSoundPts = 0;     // the first rendered sample, encoder time base
  int64_t timestampShift = 0;    // added to the sound's packets, encoder time base
  int64_t samplesSent = 0;
  PacketPtr pending{av_packet_alloc()};  // the next input packet to copy
  bool hasPending = false;
  PacketPtr encoded{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  uint8_t** converted = nullptr;  // planes of up to convertedCapacity samples
  int convertedCapacity = 0;
  int64_t copied = 0;

  ~State() {
    if (converted != nullptr) av_freep(&converted[0]);
    av_freep(&converted);
  }

  // The steps of Open.
  bool AddStreams(const ContainerPlan& plan, std::string& error);
  bool AddSoundStream(const AVStream* from, const ContainerPlan& plan, std::string& error);
  bool WriteHeader(const ContainerPlan& plan, std::string& error);
  bool SetUpSoundQueue(std::string& error);
  // Reads the input's next packet into pending; hasPending false at the input's end.
  bool ReadPending(std::string& error);
  // Copies the input's packets whose time lies at or before `seconds`, in the input's order.
  bool CopyUntil(double seconds, std::string& error);
  // Encodes `count` samples per channel (at most frameSize) from the fifo.
  bool EncodeFromFifo(int count, std::string& error);
  // Writes every packet the encoder has ready.
  bool WriteEncoded(std::string& error);
  // False, with error set, for a pending packet whose time goes back in its stream.
  bool KeepsTimestampOrder(int index, AVRational inputTimeBase, std::string& error);
  std::vector<int64_t> lastDts;  // per output stream: the latest copied packet's decoding time
};

ContainerWriter::ContainerWriter() : state_(new State) {}
ContainerWriter::~ContainerWriter() = default;

namespace {

bool AddCopiedStream(AVFormatContext* output, const AVStream* from, std::string& error) {
  AVStream* to = avformat_new_stream(output, nullptr);
  if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) {
    error = "out of memory for a stream";
    return false;
  }
  // A codec tag of another container's family is dropped; the muxer picks its own.
  uint32_t tag = 0;
  if (output->oformat->codec_tag != nullptr &&
      av_codec_get_id(output->oformat->codec_tag, from->codecpar->codec_tag) != from->codecpar->codec_id &&
      av_codec_get_tag2(output->oformat->codec_tag, from->codecpar->codec_id, &tag)) {
    to->codecpar->codec_tag = 0;
  }
  to->time_base = from->time_base;
  to->avg_frame_rate = from->avg_frame_rate;
  to->r_frame_rate = from->r_frame_rate;
  to->sample_aspect_ratio = from->sample_aspect_ratio;
  to->disposition = from->disposition;
  av_dict_copy(&to->metadata, from->metadata, 0);
  CopyStreamSideData(from, to);
  return true;
}

}  // namespace

// The encoder for the rendered sound and its stream, in the place of the input's
// sound stream `from`, with its tags and disposition.
bool ContainerWriter::State::AddSoundStream(const AVStream* from, const ContainerPlan& plan, std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(plan.encoder.c_str());
  AVStream* to = avformat_new_stream(output.get(), nullptr);
  encoder.reset(avcodec_alloc_context3(codec));
  if (codec == nullptr || to == nullptr || !encoder) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  AVCodecContext* context = encoder.get();
  context->sample_rate = input->sound.sampleRate;
  av_channel_layout_default(&context->ch_layout, input->sound.channels);
  context->sample_fmt = ChooseSampleFormat(codec);
  context->bit_rate = plan.bitRate;
  context->time_base = AVRational{1, input->sound.sampleRate};
  if (output->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(context, codec, nullptr);
  if (opened < 0) {
    error = path + ": cannot start the " + plan.encoder + " encoder (" + AvErrorText(opened) + ")";
    return false;
  }
  if (avcodec_parameters_from_context(to->codecpar, context) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  to->time_base = context->time_base;
  to->disposition = from->disposition;
  av_dict_copy(&to->metadata, from->metadata, 0);
  av_dict_set(&to->metadata, "encoder", nullptr, 0);
  soundOutput = to->index;
  return true;
}

// Streams in the input's order: copies, and the encoded sound in its stream's place;
// then the container's tags and chapters.
bool ContainerWriter::State::AddStreams(const ContainerPlan& plan, std::string& error) {
  outputIndex.assign(source->nb_streams, -1);
  for (unsigned i = 0; i < source->nb_streams; ++i) {
    AVStream* from = source->streams[i];
    const bool copied = std::find(plan.copiedStreams.begin(), plan.copiedStreams.end(),
                                  static_cast<int>(i)) != plan.copiedStreams.end();
    from->discard = copied ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (copied) {
      if (!AddCopiedStream(output.get(), from, error)) return false;
      outputIndex[i] = static_cast<int>(output->nb_streams) - 1;
    } else if (static_cast<int>(i) == input->audioStream) {
      if (!AddSoundStream(from, plan, error)) return false;
    }
  }
  av_dict_copy(&output->metadata, source->metadata, 0);
  if (!CopyChapters(source.get(), output.get())) {
    error = "out of memory for the chapters";
    return false;
  }
  return true;
}

// Creates the file under its temporary name and writes the container's header.
bool ContainerWriter::State::WriteHeader(const ContainerPlan& plan, std::string& error) {
  const int descriptor = file.Create(path, error);
  if (descriptor < 0) return false;
  close(descriptor);
  const int opened = avio_open(&output->pb, FileUrl(file.temporaryPath()).c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) {
    error = path + ": cannot write (" + AvErrorText(opened) + ")";
    return false;
  }
  // Matroska takes timestamps before 0: the encoder's priming then goes before the
  // first frame, and the copied streams keep theirs, where FFmpeg would otherwise
  // move every stream later by the priming.
  const bool matroska = plan.muxer == "matroska" || plan.muxer == "webm";
  if (matroska) output->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  const int header = avformat_write_header(output.get(), nullptr);
  if (header < 0) {
    error = path + ": cannot write a " + plan.containerName + " file with these streams (" +
            AvErrorText(header) + ")";
    return false;
  }
  output->max_interleave_delta = 2 * AV_TIME_BASE;
  // FFmpeg's Matroska muxer writes Opus's codec delay into the track header but not
  // into the blocks' timestamps, while its demuxer takes it off them: the packets go
  // in with the delay added, so that the sound comes back where it was rendered.
  if (matroska && encoder->codec_id == AV_CODEC_ID_OPUS) timestampShift = encoder->initial_padding;
  return true;
}

// The way from the rendered sound, 16-bit interleaved, to the encoder: a converter to
// its sample format and a queue that hands it frames of the size it takes.
bool ContainerWriter::State::SetUpSoundQueue(std::string& error) {
  AVCodecContext* context = encoder.get();
  converter = OpenResampler(&context->ch_layout, context->sample_fmt, context->sample_rate,
                            AV_SAMPLE_FMT_S16, context->sample_rate);
  if (!converter) {
    error = path + ": cannot convert the sound for the encoder";
    return false;
  }
  fifo.reset(av_audio_fifo_alloc(context->sample_fmt, input->sound.channels, 1));
  if (!fifo) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  const int capabilities = context->codec->capabilities;
  const bool fixedFrames = context->frame_size > 0 && !(capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  frameSize = fixedFrames ? context->frame_size : 4096;
  padLastFrame = fixedFrames && !(capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  // One frame of that size carries every frame to the encoder.
  frame->nb_samples = frameSize;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 0) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  // The first rendered sample lies at the first video frame's presentation time.
  firstSoundPts = av_rescale_q_rnd(input->firstFramePts, AVRational{input->timeBaseNum, input->timeBaseDen},
                                   context->time_base, AV_ROUND_NEAR_INF);
  return true;
}

bool ContainerWriter::Open(const MediaInput& input, const ContainerPlan& plan, const std::string& path,
                           std::string& error) {
  State& s = *state_;
  s.input = &input;
  s.path = path;
  s.source = OpenContainer(input.path, error);
  if (!s.source) return false;
  const AVOutputFormat* format = av_guess_format(plan.muxer.c_str(), nullptr, nullptr);
  AVFormatContext* raw = nullptr;
  if (format == nullptr || avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0) {
    error = path + ": cannot set up a " + plan.containerName + " file";
    return false;
  }
  s.output.reset(raw);
  return s.AddStreams(plan, error) && s.WriteHeader(plan, error) && s.SetUpSoundQueue(error) &&
         s.ReadPending(error);
}

bool ContainerWriter::State::ReadPending(std::string& error) {
  const int read = av_read_frame(source.get(), pending.get());
  hasPending = read >= 0;
  if (read < 0 && read != AVERROR_EOF) {
    error = input->path + ": reading the streams to copy failed (" + AvErrorText(read) + ")";
    return false;
  }
  return true;
}

namespace {

double PacketSeconds(const AVPacket* packet, AVRational timeBase) {
  const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  return stamp == AV_NOPTS_VALUE ? -std::numeric_limits<double>::infinity()
                                 : static_cast<double>(stamp) * av_q2d(timeBase);
}

}  // namespace

bool ContainerWriter::State::CopyUntil(double seconds, std::string& error) {
  AVFormatContext* from = source.get();
  AVFormatContext* to = output.get();
  while (hasPending) {
    const int index = outputIndex[pending->stream_index];
    if (index >= 0) {
      const AVRational timeBase = from->streams[pending->stream_index]->time_base;
      if (PacketSeconds(pending.get(), timeBase) > seconds) return true;
      av_packet_rescale_ts(pending.get(), timeBase, to->streams[index]->time_base);
      if (!KeepsTimestampOrder(index, timeBase, error)) return false;
      pending->stream_index = index;
      pending->pos = -1;
      const int written = av_interleaved_write_frame(to, pending.get());
      if (written < 0) {
        error = path + ": write failed (" + AvErrorText(written) + ")";
        return false;
      }
      ++copied;
    }
    av_packet_unref(pending.get());
    if (!ReadPending(error)) return false;
  }
  return true;
}

// The muxer refuses a copied packet whose decoding time does not come after the one
// before it in its stream (or, where the container allows, at the same time): that is
// the input's fault, and said so, not a failure to write.
bool ContainerWriter::State::KeepsTimestampOrder(int index, AVRational inputTimeBase, std::string& error) {
  if (lastDts.empty()) lastDts.assign(output->nb_streams, AV_NOPTS_VALUE);
  const int64_t dts = pending->dts;
  if (dts == AV_NOPTS_VALUE) return true;
  int64_t& last = lastDts[index];
  const bool equalAllowed = (output->oformat->flags & AVFMT_TS_NONSTRICT) != 0;
  if (last != AV_NOPTS_VALUE && (dts < last || (dts == last && !equalAllowed))) {
    const int64_t inputDts = av_rescale_q(dts, output->streams[index]->time_base, inputTimeBase);
    char text[160];
    std::snprintf(text, sizeof text, ": damaged: the timestamps of stream %d go backwards at %.3f s",
                  pending->stream_index, static_cast<double>(inputDts) * av_q2d(inputTimeBase));
    error = input->path + text;
    return false;
  }
  last = dts;
  return true;
}

bool ContainerWriter::State::WriteEncoded(std::string& error) {
  AVStream* stream = output->streams[soundOutput];
  while (true) {
    const int received = avcodec_receive_packet(encoder.get(), encoded.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      error = path + ": encoding the sound failed (" + AvErrorText(received) + ")";
      return false;
    }
    encoded->stream_index = soundOutput;
    if (encoded->pts != AV_NOPTS_VALUE) encoded->pts += timestampShift;
    if (encoded->dts != AV_NOPTS_VALUE) encoded->dts += timestampShift;
    av_packet_rescale_ts(encoded.get(), encoder->time_base, stream->time_base);
    if (!CopyUntil(PacketSeconds(encoded.get(), stream->time_base), error)) return false;
    const int written = av_interleaved_write_frame(output.get(), encoded.get());
    if (written < 0) {
      error = path + ": write failed (" + AvErrorText(written) + ")";
      return false;
    }
  }
}

bool ContainerWriter::State::EncodeFromFifo(int count, std::string& error) {
  AVCodecContext* context = encoder.get();
  // The encoder may still hold the last frame's samples: then the frame gets new ones.
  if (av_frame_make_writable(frame.get()) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  frame->nb_samples = count;  // at most frameSize, the frame's room
  const int available = std::min(count, av_audio_fifo_size(fifo.get()));
  if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), available) != available) {
    error = "cannot take the sound from the encoder's queue";
    return false;
  }
  if (available < count) {
    av_samples_set_silence(frame->data, available, count - available, input->sound.channels, context->sample_fmt);
  }
  frame->pts = firstSoundPts + samplesSent;
  samplesSent += count;
  const int sent = avcodec_send_frame(context, frame.get());
  if (sent < 0) {
    error = path + ": encoding the sound failed (" + AvErrorText(sent) + ")";
    return false;
  }
  return WriteEncoded(error);
}

bool ContainerWriter::Write(const int16_t* interleaved, int64_t frames, std::string& error) {
  State& s = *state_;
  const int32_t channels = s.input->sound.channels;
  while (frames > 0) {
    const int count = static_cast<int>(std::min<int64_t>(frames, 1 << 16));
    if (count > s.convertedCapacity) {
      if (s.converted != nullptr) av_freep(&s.converted[0]);
      av_freep(&s.converted);
      if (av_samples_alloc_array_and_samples(&s.converted, nullptr, channels, count,
                                             s.encoder->sample_fmt, 0) < 0) {
        error = "out of memory for the sound's encoder";
        return false;
      }
      s.convertedCapacity = count;
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
    const int converted = swr_convert(s.converter.get(), s.converted, count, in, count);
    if (converted < 0 || av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(s.converted), converted) < converted) {
      error = "cannot convert the sound for the encoder";
      return false;
    }
    while (av_audio_fifo_size(s.fifo.get()) >= s.frameSize) {
      if (!s.EncodeFromFifo(s.frameSize, error)) return false;
    }
    interleaved += static_cast<size_t>(count) * channels;
    frames -= count;
  }
  return true;
}

bool ContainerWriter::Close(std::string& error) {
  State& s = *state_;
  const int left = av_audio_fifo_size(s.fifo.get());
  if (left > 0 && !s.EncodeFromFifo(s.padLastFrame ? s.frameSize : left, error)) return false;
  const int flushed = avcodec_send_frame(s.encoder.get(), nullptr);
  if (flushed < 0 && flushed != AVERROR_EOF) {
    error = s.path + ": encoding the sound failed (" + AvErrorText(flushed) + ")";
    return false;
  }
  if (!s.WriteEncoded(error) || !s.CopyUntil(std::numeric_limits<double>::infinity(), error)) return false;
  const int trailer = av_write_trailer(s.output.get());
  const int closed = avio_closep(&s.output->pb);
  if (trailer < 0 || closed < 0) {
    error = s.path + ": write failed (" + AvErrorText(trailer < 0 ? trailer : closed) + ")";
    return false;
  }
  // The file is complete: let go of the input, the encoder and the muxer's tables
  // before the caller goes on (to draw a picture, say).
  s.output.reset();
  s.source.reset();
  s.encoder.reset();
  s.converter.reset();
  s.fifo.reset();
  return true;
}

bool ContainerWriter::Commit(std::string& error) { return state_->file.Commit(error); }

int64_t ContainerWriter::copiedPackets() const { return state_->copied; }
