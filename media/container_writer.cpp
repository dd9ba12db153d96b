#include "media/container_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "media/ffmpeg_handles.h"
#include "media/pending_file.h"
#include "media/sound_file_writer.h"  // FileExtension

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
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

bool IsMatroska(const std::string& muxer) { return muxer == "matroska"; }

// "stream 3 (data, bin_data, 'gpmd', GoPro MET)": what a user needs to find the stream.
std::string DescribeStream(int index, const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  std::string text = "stream " + std::to_string(index) + " (" + MediaTypeName(parameters->codec_type);
  if (parameters->codec_id != AV_CODEC_ID_NONE) text += std::string(", ") + avcodec_get_name(parameters->codec_id);
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  if (parameters->codec_tag != 0) text += std::string(", '") + av_fourcc_make_string(tag, parameters->codec_tag) + "'";
  for (const char* name : {"filename", "handler_name", "title"}) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, name, nullptr, 0);
    if (entry != nullptr && entry->value[0] != '\0') {
      text += std::string(", ") + entry->value;
      break;
    }
  }
  return text + ")";
}

bool AddCopiedStream(AVFormatContext* output, const AVStream* from, std::string& error);

// Whether the muxer takes a copy of the stream: a header with that stream alone is
// written into memory. Data tracks, attachments and cover pictures are asked this way,
// since FFmpeg's codec tables do not list what a muxer takes of them (a QuickTime
// timecode or GoPro track, a Matroska font).
bool MuxerTakesCopyOf(const AVOutputFormat* format, const AVStream* from) {
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0) return false;
  OutputContext trial(raw);
  std::string ignored;
  if (!AddCopiedStream(raw, from, ignored) || avio_open_dyn_buf(&raw->pb) < 0) return false;
  const int header = avformat_write_header(raw, nullptr);
  uint8_t* written = nullptr;
  avio_close_dyn_buf(raw->pb, &written);
  av_free(written);
  raw->pb = nullptr;
  return header >= 0;
}

bool HasMuxerOption(const AVOutputFormat* format, const char* name) {
  const AVClass* const* options = &format->priv_class;
  return *options != nullptr &&
         av_opt_find(const_cast<AVClass**>(options), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// QuickTime's demuxer gives the video stream its timecode track's start as a
// "timecode" tag, from which the MP4 and MOV muxers write a timecode track of their
// own: a timecode track they cannot copy is then written again, not lost.
bool TimecodeWrittenAgain(const AVOutputFormat* format, const AVFormatContext* input, int videoStream) {
  return HasMuxerOption(format, "write_tmcd") && videoStream >= 0 &&
         av_dict_get(input->streams[videoStream]->metadata, "timecode", nullptr, 0) != nullptr;
}

// Whether the container can say that a decoder is to skip the encoder's priming, or
// place it before the first frame by its timestamps. AVI times its sound by the
// chunks' count from the stream's start, and raw streams have no time at all.
bool MarksPriming(const AVOutputFormat* format) {
  return std::string(format->name) != "avi" && !(format->flags & AVFMT_NOTIMESTAMPS);
}

// The encoder's preferred layout of samples: 16-bit where it takes them.
AVSampleFormat ChooseSampleFormat(const AVCodec* encoder) {
  if (encoder->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
    if (*format == AV_SAMPLE_FMT_S16 || *format == AV_SAMPLE_FMT_S16P) return *format;
  }
  return encoder->sample_fmts[0];
}

// The encoder for the rendered sound, open; empty with `opened` set to FFmpeg's error.
CodecContext OpenSoundEncoder(const AVCodec* codec, const MediaInput& input, int64_t bitRate,
                              const AVOutputFormat* format, int& opened) {
  CodecContext encoder(avcodec_alloc_context3(codec));
  opened = AVERROR(ENOMEM);
  if (!encoder) return encoder;
  AVCodecContext* context = encoder.get();
  context->sample_rate = input.sound.sampleRate;
  // The input's layout where it states one, so that 5.1 stays 5.1.
  const uint64_t mask = input.sound.channelMask;
  if (mask != 0 && __builtin_popcountll(mask) == input.sound.channels) {
    av_channel_layout_from_mask(&context->ch_layout, mask);
  } else {
    av_channel_layout_default(&context->ch_layout, input.sound.channels);
  }
  context->sample_fmt = ChooseSampleFormat(codec);
  context->bit_rate = bitRate;
  context->time_base = AVRational{1, input.sound.sampleRate};
  if (format->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  opened = avcodec_open2(context, codec, nullptr);
  if (opened < 0) encoder.reset();
  return encoder;
}

std::string Milliseconds(int64_t samples, int32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", 1000.0 * static_cast<double>(samples) / rate);
  return text;
}

}  // namespace

bool IsContainerFileName(const std::string& path) {
  return av_guess_format(nullptr, path.c_str(), nullptr) != nullptr;
}

namespace {

// The encoder `audioCodec` names, or the default: null with error set when none.
const AVCodec* ChooseEncoder(const std::string& audioCodec, const AVCodec* byDefault, std::string& error) {
  const AVCodec* encoder = audioCodec.empty() ? byDefault : EncoderForName(audioCodec);
  if (encoder == nullptr && !audioCodec.empty()) {
    error = "--audio-codec " + audioCodec + ": FFmpeg has no audio encoder of that name";
  }
  return encoder;
}

// The bit rate of a lossy encoder: the input's own where it keeps its codec, else a common one.
int64_t ChooseBitRate(const AVCodec* encoder, AVCodecID inputCodec, int64_t inputBitRate, int32_t channels) {
  if (IsLosslessCodec(encoder->id)) return 0;
  return encoder->id == inputCodec && inputBitRate > 0
             ? std::max(inputBitRate, kLeastBitRatePerChannel * channels)
             : DefaultBitRate(encoder->id, channels);
}

}  // namespace

MediaStatus PlanSoundOnlyOutput(const MediaInput& input, const std::string& outputPath, const char* muxer,
                                const char* encoderName, const std::string& audioCodec, ContainerPlan& plan,
                                std::string& error) {
  plan = ContainerPlan{};
  plan.soundOnly = true;
  const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
  const AVCodec* encoder = ChooseEncoder(audioCodec, avcodec_find_encoder_by_name(encoderName), error);
  if (format == nullptr || encoder == nullptr) {
    if (error.empty()) error = outputPath + ": this FFmpeg cannot write it (no " + muxer + " muxer or " + encoderName + " encoder)";
    return error.rfind("--audio-codec", 0) == 0 ? MediaStatus::BadRequest : MediaStatus::Failed;
  }
  plan.muxer = format->name;
  plan.containerName = format->long_name != nullptr ? format->long_name : format->name;
  plan.encoder = encoder->name;
  plan.codec = avcodec_get_name(encoder->id);
  const AVCodecDescriptor* inputCodec = avcodec_descriptor_get_by_name(input.sound.codec.c_str());
  plan.bitRate = ChooseBitRate(encoder, inputCodec != nullptr ? inputCodec->id : AV_CODEC_ID_NONE,
                               input.sound.bitRate, input.sound.channels);
  if (ContainerRefuses(format, encoder->id)) {
    error = outputPath + ": " + plan.containerName + " cannot hold " + plan.codec + " sound; choose another with --audio-codec";
    return MediaStatus::Failed;
  }
  return MediaStatus::Ok;
}

namespace {

// The encoding of one rendered sound stream: its own codec, or the one asked for.
MediaStatus PlanSoundEncoding(const MediaInput& input, const AVStream* sound, const AVOutputFormat* format,
                              const std::string& outputPath, const std::string& audioCodec, ContainerPlan::Track& track,
                              std::string& error) {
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
  track.stream = sound->index;
  track.encoder = encoder->name;
  track.codec = avcodec_get_name(encoder->id);
  track.bitRate = ChooseBitRate(encoder, inputCodec, sound->codecpar->bit_rate, sound->codecpar->ch_layout.nb_channels);
  if (ContainerRefuses(format, encoder->id)) {
    error = outputPath + ": " + (format->long_name != nullptr ? format->long_name : format->name) + " cannot hold " +
            track.codec + " sound; choose another with --audio-codec";
    return MediaStatus::Failed;
  }
  return MediaStatus::Ok;
}

}  // namespace

MediaStatus PlanContainerOutput(const MediaInput& input, const std::string& outputPath,
                                const std::string& audioCodec, ContainerPlan& plan,
                                std::string& error, bool everyAudioStream) {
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
  ContainerPlan::Track first;
  MediaStatus planned =
      PlanSoundEncoding(input, context->streams[input.audioStream], format, outputPath, audioCodec, first, error);
  if (planned != MediaStatus::Ok) return planned;
  plan.encoder = first.encoder;
  plan.codec = first.codec;
  plan.bitRate = first.bitRate;
  if (!MarksPriming(format)) {
    plan.replacesPriming = true;
    int opened = 0;
    const CodecContext trial =
        OpenSoundEncoder(avcodec_find_encoder_by_name(plan.encoder.c_str()), input, plan.bitRate, format, opened);
    if (!trial) {
      error = outputPath + ": cannot start the " + plan.encoder + " encoder (" + AvErrorText(opened) + ")";
      return MediaStatus::Failed;
    }
    plan.primingReplaced = trial->initial_padding;
    if (plan.primingReplaced > 0) {
      const std::string priming = std::to_string(plan.primingReplaced) + " samples (" +
                                  Milliseconds(plan.primingReplaced, input.sound.sampleRate) + ")";
      plan.notes.push_back(plan.containerName + " cannot tell a player to skip the " + plan.codec +
                           " encoder's priming of " + priming + ": the encoder is fed the sound from its sample " +
                           std::to_string(plan.primingReplaced) +
                           " on, so that the decoded sound lies on the picture's clock, and the priming takes the "
                           "place of the first " + priming);
    }
  }
  if (everyAudioStream) {
    for (int stream : input.audioStreams) {
      if (stream == input.audioStream) continue;
      ContainerPlan::Track other;
      planned = PlanSoundEncoding(input, context->streams[stream], format, outputPath, audioCodec, other, error);
      if (planned != MediaStatus::Ok) return planned;
      plan.otherTracks.push_back(other);
    }
  }

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    const bool rendered = static_cast<int>(i) == input.audioStream ||
                          std::any_of(plan.otherTracks.begin(), plan.otherTracks.end(),
                                      [i](const ContainerPlan::Track& t) { return t.stream == static_cast<int>(i); });
    if (rendered) continue;
    // A track the demuxer reads for itself and does not offer, such as QuickTime's
    // chapter text: its content is the chapter list, which the muxer writes again in
    // its own way. Copied as well, it would come back as one more data track per render.
    if (stream->discard == AVDISCARD_ALL) continue;
    if (parameters->codec_id == AV_CODEC_ID_NONE && static_cast<int>(i) == input.videoStream) {
      error = input.path + ": the video stream's codec is one FFmpeg does not know, so it cannot be copied";
      return MediaStatus::Failed;
    }
    const bool timecode = parameters->codec_tag == MKTAG('t', 'm', 'c', 'd');
    if (parameters->codec_id == AV_CODEC_ID_NONE && parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT && !timecode) {
      plan.leftOut.push_back(DescribeStream(i, stream) + ": FFmpeg does not know its codec");
      continue;
    }
    // Matroska keeps a cover picture as an attachment, which the writer makes of it.
    const bool attachedPicture = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (attachedPicture && IsMatroska(plan.muxer) && stream->attached_pic.size > 0) {
      plan.copiedStreams.push_back(static_cast<int>(i));
      continue;
    }
    if (parameters->codec_type == AVMEDIA_TYPE_DATA || parameters->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
        attachedPicture) {
      if (MuxerTakesCopyOf(format, stream)) {
        plan.copiedStreams.push_back(static_cast<int>(i));
      } else if (!(timecode && TimecodeWrittenAgain(format, context.get(), input.videoStream))) {
        plan.leftOut.push_back(DescribeStream(i, stream) + ": " + plan.containerName + " cannot hold it");
      }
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

// One rendered sound stream of the output: its encoder and the queue that feeds it.
struct SoundOut {
  const MediaInput* input = nullptr;  // the sound rendered into it
  std::string encoderName;
  int64_t bitRate = 0;
  CodecContext encoder;
  Resampler converter;
  std::unique_ptr<AVAudioFifo, FifoCloser> fifo;
  int stream = -1;               // the output stream
  int frameSize = 0;             // samples per channel the encoder takes at once
  bool padLastFrame = false;     // the encoder takes no shorter last frame
  int64_t firstSoundPts = 0;     // the first rendered sample, encoder time base
  int64_t timestampShift = 0;    // added to the sound's packets, encoder time base
  int64_t samplesToReplace = 0;  // rendered samples still to give way to the priming
  int64_t samplesSent = 0;
  PacketPtr encoded{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  uint8_t** converted = nullptr;  // planes of up to convertedCapacity samples
  int convertedCapacity = 0;

  ~SoundOut() {
    if (converted != nullptr) av_freep(&converted[0]);
    av_freep(&converted);
  }
};

struct ContainerWriter::State {
  const MediaInput* input = nullptr;  // the first rendered sound's input: the file copied from
  std::string path;
  PendingFile file;
  InputContext source;  // the input, read again for the packets that are copied
  OutputContext output;
  std::vector<std::unique_ptr<SoundOut>> sounds;  // in the order of the tracks written
  std::vector<int> outputIndex;  // per input stream: the output stream it is copied to, or -1
  std::vector<int64_t> copyShift;  // per output stream: added to its copied packets' timestamps
  PacketPtr pending{av_packet_alloc()};  // the next input packet to copy
  bool hasPending = false;
  int64_t copied = 0;

  // The steps of Open.
  bool AddStreams(const ContainerPlan& plan, std::string& error);
  bool AddSoundStream(const AVStream* from, SoundOut& sound, std::string& error);
  bool WriteHeader(const ContainerPlan& plan, std::string& error);
  bool SetUpSoundQueue(SoundOut& sound, std::string& error);
  bool LeadWithSilence(SoundOut& sound, std::string& error);
  // Reads the input's next packet into pending; hasPending false at the input's end.
  bool ReadPending(std::string& error);
  // Copies the input's packets whose time lies at or before `seconds`, in the input's order.
  bool CopyUntil(double seconds, std::string& error);
  // Encodes `count` samples per channel (at most frameSize) from the fifo.
  bool EncodeFromFifo(SoundOut& sound, int count, std::string& error);
  // Writes every packet the encoder has ready.
  bool WriteEncoded(SoundOut& sound, std::string& error);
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

// Matroska keeps a cover picture as an attachment (its bytes, a file name and a MIME
// type), which its demuxer offers again as an attached picture; FFmpeg's Matroska
// muxer would write the picture stream as a one-frame video track instead.
bool AddPictureAttachment(AVFormatContext* output, const AVStream* from, std::string& error) {
  const AVPacket& picture = from->attached_pic;
  AVStream* to = avformat_new_stream(output, nullptr);
  if (to == nullptr) {
    error = "out of memory for a stream";
    return false;
  }
  to->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  to->codecpar->codec_id = from->codecpar->codec_id;
  to->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(picture.size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (to->codecpar->extradata == nullptr) {
    error = "out of memory for a stream";
    return false;
  }
  std::copy(picture.data, picture.data + picture.size, to->codecpar->extradata);
  to->codecpar->extradata_size = picture.size;
  av_dict_copy(&to->metadata, from->metadata, 0);
  // A picture from another container has no file name; the MIME type the muxer
  // finds from the codec.
  if (av_dict_get(to->metadata, "filename", nullptr, 0) == nullptr) {
    const AVCodecID codec = from->codecpar->codec_id;
    const std::string name = codec == AV_CODEC_ID_MJPEG ? "cover.jpg" : std::string("cover.") + avcodec_get_name(codec);
    av_dict_set(&to->metadata, "filename", name.c_str(), 0);
  }
  return true;
}

// What FFmpeg's Matroska demuxer takes off the timestamps of an Opus track with a
// codec delay, in the track's time base, where its muxer writes the delay into the
// track header but leaves the blocks' timestamps as they come. 0 for other tracks.
int64_t MatroskaOpusDelay(const AVCodecParameters* parameters, AVRational timeBase) {
  if (parameters->codec_id != AV_CODEC_ID_OPUS || parameters->initial_padding <= 0) return 0;
  const AVRational nanoseconds{1, 1000000000};
  return av_rescale_q(av_rescale_q(parameters->initial_padding, AVRational{1, 48000}, nanoseconds), nanoseconds,
                      timeBase);
}

// Reverse-DNS tag names, such as a phone's com.apple.quicktime.make or
// com.android.version, are QuickTime metadata keys; MP4 and MOV muxers write them
// only as keys, and then every other tag as a key too.
bool HasMetadataKeys(const AVDictionary* metadata) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (std::string(entry->key).find('.') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The encoder for the rendered sound and its stream, in the place of the input's
// sound stream `from`, with its tags and disposition.
bool ContainerWriter::State::AddSoundStream(const AVStream* from, SoundOut& sound, std::string& error) {
  const MediaInput* input = sound.input;
  CodecContext& encoder = sound.encoder;
  const AVCodec* codec = avcodec_find_encoder_by_name(sound.encoderName.c_str());
  AVStream* to = avformat_new_stream(output.get(), nullptr);
  if (codec == nullptr || to == nullptr) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  int opened = 0;
  encoder = OpenSoundEncoder(codec, *input, sound.bitRate, output->oformat, opened);
  if (!encoder) {
    error = path + ": cannot start the " + sound.encoderName + " encoder (" + AvErrorText(opened) + ")";
    return false;
  }
  AVCodecContext* context = encoder.get();
  if (avcodec_parameters_from_context(to->codecpar, context) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  to->time_base = context->time_base;
  if (from != nullptr) {
    to->disposition = from->disposition;
    av_dict_copy(&to->metadata, from->metadata, 0);
    av_dict_set(&to->metadata, "encoder", nullptr, 0);
  }
  sound.stream = to->index;
  return true;
}

// Streams in the input's order: copies, and the encoded sound in its stream's place;
// then the container's tags and chapters.
bool ContainerWriter::State::AddStreams(const ContainerPlan& plan, std::string& error) {
  if (plan.soundOnly) {
    for (const auto& tag : input->metadata.tags) av_dict_set(&output->metadata, tag.first.c_str(), tag.second.c_str(), 0);
    return AddSoundStream(nullptr, *sounds.front(), error);
  }
  outputIndex.assign(source->nb_streams, -1);
  for (unsigned i = 0; i < source->nb_streams; ++i) {
    AVStream* from = source->streams[i];
    const bool copied = std::find(plan.copiedStreams.begin(), plan.copiedStreams.end(),
                                  static_cast<int>(i)) != plan.copiedStreams.end();
    const bool asAttachment =
        copied && IsMatroska(plan.muxer) && (from->disposition & AV_DISPOSITION_ATTACHED_PIC);
    from->discard = copied && !asAttachment ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (asAttachment) {
      if (!AddPictureAttachment(output.get(), from, error)) return false;
    } else if (copied) {
      if (!AddCopiedStream(output.get(), from, error)) return false;
      outputIndex[i] = static_cast<int>(output->nb_streams) - 1;
    } else {
      for (auto& sound : sounds) {
        if (sound->input->audioStream == static_cast<int>(i) && !AddSoundStream(from, *sound, error)) return false;
      }
    }
  }
  av_dict_copy(&output->metadata, source->metadata, 0);
  if (HasMetadataKeys(output->metadata) && HasMuxerOption(output->oformat, "movflags")) {
    av_opt_set(output->priv_data, "movflags", "+use_metadata_tags", 0);
  }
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
  // Where the encoder's priming goes before the first frame, a container that stores
  // timestamps before 0 (Matroska) takes them as they are, so that the copied streams
  // keep theirs; FFmpeg would otherwise move every stream later by the priming. MP4
  // and MOV make them an edit list by themselves. Elsewhere nothing lies before 0 once
  // the priming that the container cannot mark is fed no sound of its own (below), and
  // FFmpeg moves nothing.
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
  copyShift.assign(output->nb_streams, 0);
  for (auto& sound : sounds) {
    if (matroska && sound->encoder->codec_id == AV_CODEC_ID_OPUS) sound->timestampShift = sound->encoder->initial_padding;
    // A container that cannot mark the priming: the packets are stamped as the decoder
    // plays them, priming first from the first frame's time on, and the priming takes
    // the place of as many rendered samples.
    if (plan.replacesPriming) {
      sound->timestampShift = sound->encoder->initial_padding;
      sound->samplesToReplace = sound->encoder->initial_padding;
    }
  }
  // The same holds for a copied Opus track: its packets go in with the delay that the
  // demuxer will take off again, or the track would move earlier on every render.
  for (unsigned i = 0; matroska && i < output->nb_streams; ++i) {
    const bool rendered = std::any_of(sounds.begin(), sounds.end(),
                                      [i](const std::unique_ptr<SoundOut>& o) { return o->stream == static_cast<int>(i); });
    if (!rendered) copyShift[i] = MatroskaOpusDelay(output->streams[i]->codecpar, output->streams[i]->time_base);
  }
  return true;
}

// The way from the rendered sound, 16-bit interleaved, to the encoder: a converter to
// its sample format and a queue that hands it frames of the size it takes.
bool ContainerWriter::State::SetUpSoundQueue(SoundOut& sound, std::string& error) {
  const MediaInput* input = sound.input;
  AVCodecContext* context = sound.encoder.get();
  Resampler& converter = sound.converter;
  auto& fifo = sound.fifo;
  FramePtr& frame = sound.frame;
  int& frameSize = sound.frameSize;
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
  sound.padLastFrame = fixedFrames && !(capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  // One frame of that size carries every frame to the encoder.
  frame->nb_samples = frameSize;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 0) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  // The first rendered sample lies at the first video frame's presentation time; in
  // a sound file, at 0.
  if (!source) return true;
  sound.firstSoundPts = av_rescale_q_rnd(input->firstFramePts, AVRational{input->timeBaseNum, input->timeBaseDen},
                                   context->time_base, AV_ROUND_NEAR_INF);
  return LeadWithSilence(sound, error);
}

// Where the priming lies before the first frame by its timestamps alone, the first
// packet's time must fall on a tick of the stream's time base: Matroska counts
// milliseconds, and AAC's 1024 samples at 48000 Hz (21.33 ms) would be stored as
// 21 ms, the whole sound a third of a millisecond late, and later again on every
// render. Silence before the edit's first sample brings the start onto a tick (32
// samples there, to 22 ms); a reader drops it with the rest of the priming.
bool ContainerWriter::State::LeadWithSilence(SoundOut& sound, std::string& error) {
  AVCodecContext* context = sound.encoder.get();
  if (sound.timestampShift != 0 || sound.samplesToReplace != 0) return true;
  const AVRational tick = output->streams[sound.stream]->time_base;
  // Samples per whole number of ticks: the start must be a multiple of this.
  const int64_t perTicks = static_cast<int64_t>(context->sample_rate) * tick.num;
  const int64_t step = perTicks / std::gcd(perTicks, static_cast<int64_t>(tick.den));
  const int64_t start = sound.firstSoundPts - context->initial_padding;
  const int64_t lead = ((start % step) + step) % step;
  if (lead == 0 || lead >= context->sample_rate) return true;
  if (av_frame_make_writable(sound.frame.get()) < 0) {
    error = "out of memory for the sound's encoder";
    return false;
  }
  for (int64_t left = lead; left > 0;) {
    const int count = static_cast<int>(std::min<int64_t>(left, sound.frameSize));
    av_samples_set_silence(sound.frame->data, 0, count, sound.input->sound.channels, context->sample_fmt);
    if (av_audio_fifo_write(sound.fifo.get(), reinterpret_cast<void**>(sound.frame->data), count) < count) {
      error = "out of memory for the sound's encoder";
      return false;
    }
    left -= count;
  }
  sound.firstSoundPts -= lead;
  return true;
}

bool ContainerWriter::Open(const MediaInput& input, const ContainerPlan& plan, const std::string& path,
                           std::string& error) {
  return Open(std::vector<const MediaInput*>{&input}, plan, path, error);
}

bool ContainerWriter::Open(const std::vector<const MediaInput*>& tracks, const ContainerPlan& plan,
                           const std::string& path, std::string& error) {
  State& s = *state_;
  const MediaInput& input = *tracks.front();
  s.input = &input;
  for (size_t i = 0; i < tracks.size(); ++i) {
    std::unique_ptr<SoundOut> sound(new SoundOut);
    sound->input = tracks[i];
    const bool own = i < plan.otherTracks.size() + 1 && i > 0;
    sound->encoderName = own ? plan.otherTracks[i - 1].encoder : plan.encoder;
    sound->bitRate = own ? plan.otherTracks[i - 1].bitRate : plan.bitRate;
    s.sounds.push_back(std::move(sound));
  }
  s.path = path;
  QuietFfmpegLog();
  if (!plan.soundOnly) {
    s.source = OpenContainer(input.path, error);
    if (!s.source) return false;
  }
  const AVOutputFormat* format = av_guess_format(plan.muxer.c_str(), nullptr, nullptr);
  AVFormatContext* raw = nullptr;
  if (format == nullptr || avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0) {
    error = path + ": cannot set up a " + plan.containerName + " file";
    return false;
  }
  s.output.reset(raw);
  if (!s.AddStreams(plan, error) || !s.WriteHeader(plan, error)) return false;
  for (auto& sound : s.sounds) {
    if (!s.SetUpSoundQueue(*sound, error)) return false;
  }
  return s.ReadPending(error);
}

bool ContainerWriter::State::ReadPending(std::string& error) {
  if (!source) return true;  // nothing to copy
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
      if (pending->pts != AV_NOPTS_VALUE) pending->pts += copyShift[index];
      if (pending->dts != AV_NOPTS_VALUE) pending->dts += copyShift[index];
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

bool ContainerWriter::State::WriteEncoded(SoundOut& sound, std::string& error) {
  CodecContext& encoder = sound.encoder;
  PacketPtr& encoded = sound.encoded;
  AVStream* stream = output->streams[sound.stream];
  while (true) {
    const int received = avcodec_receive_packet(encoder.get(), encoded.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      error = path + ": encoding the sound failed (" + AvErrorText(received) + ")";
      return false;
    }
    encoded->stream_index = sound.stream;
    if (encoded->pts != AV_NOPTS_VALUE) encoded->pts += sound.timestampShift;
    if (encoded->dts != AV_NOPTS_VALUE) encoded->dts += sound.timestampShift;
    av_packet_rescale_ts(encoded.get(), encoder->time_base, stream->time_base);
    if (!CopyUntil(PacketSeconds(encoded.get(), stream->time_base), error)) return false;
    const int written = av_interleaved_write_frame(output.get(), encoded.get());
    if (written < 0) {
      error = path + ": write failed (" + AvErrorText(written) + ")";
      return false;
    }
  }
}

bool ContainerWriter::State::EncodeFromFifo(SoundOut& sound, int count, std::string& error) {
  AVCodecContext* context = sound.encoder.get();
  FramePtr& frame = sound.frame;
  auto& fifo = sound.fifo;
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
    av_samples_set_silence(frame->data, available, count - available, sound.input->sound.channels,
                           context->sample_fmt);
  }
  frame->pts = sound.firstSoundPts + sound.samplesSent;
  sound.samplesSent += count;
  const int sent = avcodec_send_frame(context, frame.get());
  if (sent < 0) {
    error = path + ": encoding the sound failed (" + AvErrorText(sent) + ")";
    return false;
  }
  return WriteEncoded(sound, error);
}

bool ContainerWriter::Write(const int16_t* interleaved, int64_t frames, std::string& error) {
  return WriteTrack(0, interleaved, frames, error);
}

bool ContainerWriter::WriteTrack(int track, const int16_t* interleaved, int64_t frames, std::string& error) {
  State& s = *state_;
  SoundOut& o = *s.sounds[static_cast<size_t>(track)];
  const int32_t channels = o.input->sound.channels;
  const int64_t replaced = std::min(frames, o.samplesToReplace);
  o.samplesToReplace -= replaced;
  interleaved += static_cast<size_t>(replaced) * channels;
  frames -= replaced;
  while (frames > 0) {
    const int count = static_cast<int>(std::min<int64_t>(frames, 1 << 16));
    if (count > o.convertedCapacity) {
      if (o.converted != nullptr) av_freep(&o.converted[0]);
      av_freep(&o.converted);
      if (av_samples_alloc_array_and_samples(&o.converted, nullptr, channels, count,
                                             o.encoder->sample_fmt, 0) < 0) {
        error = "out of memory for the sound's encoder";
        return false;
      }
      o.convertedCapacity = count;
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
    const int converted = swr_convert(o.converter.get(), o.converted, count, in, count);
    if (converted < 0 || av_audio_fifo_write(o.fifo.get(), reinterpret_cast<void**>(o.converted), converted) < converted) {
      error = "cannot convert the sound for the encoder";
      return false;
    }
    while (av_audio_fifo_size(o.fifo.get()) >= o.frameSize) {
      if (!s.EncodeFromFifo(o, o.frameSize, error)) return false;
    }
    interleaved += static_cast<size_t>(count) * channels;
    frames -= count;
  }
  return true;
}

bool ContainerWriter::Close(std::string& error) {
  State& s = *state_;
  for (auto& sound : s.sounds) {
    const int left = av_audio_fifo_size(sound->fifo.get());
    if (left > 0 && !s.EncodeFromFifo(*sound, sound->padLastFrame ? sound->frameSize : left, error)) return false;
    const int flushed = avcodec_send_frame(sound->encoder.get(), nullptr);
    if (flushed < 0 && flushed != AVERROR_EOF) {
      error = s.path + ": encoding the sound failed (" + AvErrorText(flushed) + ")";
      return false;
    }
    if (!s.WriteEncoded(*sound, error)) return false;
  }
  if (!s.CopyUntil(std::numeric_limits<double>::infinity(), error)) return false;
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
  s.sounds.clear();
  return true;
}

bool ContainerWriter::Commit(std::string& error) { return state_->file.Commit(error); }

int64_t ContainerWriter::copiedPackets() const { return state_->copied; }
