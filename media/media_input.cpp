#include "media/media_input.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/ffmpeg_handles.h"
#include "media/sound_source.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace {

constexpr int32_t kDefaultRate = 30000;
constexpr int32_t kDefaultScale = 1001;
// How far a file's streams may end before the duration its header states.
constexpr double kTruncationSlackSeconds = 0.25;

// ---- Files that are not there ----------------------------------------------------------

bool CheckReadable(const std::string& path, std::string& error) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || access(path.c_str(), R_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  return true;
}

// ---- Sound files, through libsndfile -------------------------------------------------------

void DescribeSubtype(int subtype, SoundFormat& sound) {
  struct Depth {
    int subtype;
    int32_t bits;
    bool floating;
  };
  static const Depth kDepths[] = {
      {SF_FORMAT_PCM_S8, 8, false},  {SF_FORMAT_PCM_U8, 8, false},  {SF_FORMAT_PCM_16, 16, false},
      {SF_FORMAT_PCM_24, 24, false}, {SF_FORMAT_PCM_32, 32, false}, {SF_FORMAT_FLOAT, 32, true},
      {SF_FORMAT_DOUBLE, 64, true},  {SF_FORMAT_ALAC_16, 16, false}, {SF_FORMAT_ALAC_20, 20, false},
      {SF_FORMAT_ALAC_24, 24, false}, {SF_FORMAT_ALAC_32, 32, false},
  };
  for (const Depth& depth : kDepths) {
    if (depth.subtype == subtype) {
      sound.bitsPerSample = depth.bits;
      sound.floatingPoint = depth.floating;
    }
  }
}

// libsndfile reads a file whose header promises more sound than it holds, and notes
// in its log, for the chunk concerned, "data : 384000 (should be 199956)".
int64_t MissingBytesFromLog(SNDFILE* file) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  int64_t missing = 0;
  for (const char* line = log; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    long long stated = 0;
    long long actual = 0;
    const size_t colon = text.find(" : ");
    const bool soundChunk = text.compare(0, 4, "data") == 0 || text.compare(0, 4, "SSND") == 0;
    if (soundChunk && colon != std::string::npos &&
        std::sscanf(text.c_str() + colon + 3, "%lld (should be %lld)", &stated, &actual) == 2 &&
        actual < stated) {
      missing = stated - actual;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return missing;
}

void ReadSoundFileMetadata(SNDFILE* file, SoundMetadata& metadata) {
  for (const SoundTag& tag : SoundTags()) {
    const char* text = sf_get_string(file, tag.sndfileSlot);
    if (text != nullptr && *text != '\0') metadata.tags.emplace_back(tag.name, text);
  }
  SF_BROADCAST_INFO broadcast = {};
  if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE) {
    metadata.broadcastInfo.assign(reinterpret_cast<const char*>(&broadcast), sizeof broadcast);
  }
}

// Opens the path as a sound file. Returns false without an error when libsndfile does
// not know the file, so that FFmpeg gets its turn.
bool OpenSoundFile(const InputRequest& request, MediaInput& input, std::string& error) {
  SF_INFO info = {};
  SoundFileCursor cursor;
  SNDFILE* file = OpenSoundFileReading(request.path, request.bytes, cursor, info);
  if (file == nullptr) return false;
  input.kind = InputKind::SoundFile;
  input.container = SoundFileFormatName(info.format & SF_FORMAT_TYPEMASK);
  input.sound.sampleRate = info.samplerate;
  input.sound.channels = info.channels;
  input.sound.codec = SoundFileFormatName(info.format & SF_FORMAT_SUBMASK);
  DescribeSubtype(info.format & SF_FORMAT_SUBMASK, input.sound);
  input.missingBytes = MissingBytesFromLog(file);
  input.truncated = input.missingBytes > 0;
  input.editLength = info.frames;
  ReadSoundFileMetadata(file, input.metadata);
  sf_close(file);

  if (info.channels < 1 || info.channels > 2) {
    error = request.path + ": " + std::to_string(info.channels) +
            " channels; the plug-in shapes mono and stereo sound only";
  } else if (info.samplerate <= 0) {
    error = request.path + ": no sample rate";
  } else if (info.frames <= 0) {
    error = request.path + ": the file holds no sound";
  }
  if (!error.empty()) return true;

  input.grid.videoRate = request.hasRate ? request.videoRate : kDefaultRate;
  input.grid.videoScale = request.hasRate ? request.videoScale : kDefaultScale;
  input.gridSource = request.hasRate ? GridSource::Rate : GridSource::DefaultRate;
  const int64_t frames = GridFramesCovering(input.grid, info.samplerate, info.frames);
  if (frames > INT32_MAX) {
    error = request.path + ": too long to render (more than 2^31 frames)";
    return true;
  }
  input.grid.frameCount = static_cast<int32_t>(frames);
  return true;
}

// ---- Containers, through FFmpeg ----------------------------------------------------------------

// Frame rates written with millisecond timestamps come back approximate (59.94 fps in
// Matroska reads as 19001/317). A rate within a millionth of a whole number or of an
// NTSC rate (N * 1000 / 1001) is that rate.
AVRational SnapFrameRate(AVRational rate) {
  const double value = av_q2d(rate);
  for (const AVRational candidate :
       {AVRational{static_cast<int>(std::lround(value)), 1},
        AVRational{static_cast<int>(std::lround(value * 1.001)) * 1000, 1001}}) {
    if (candidate.num > 0 && std::fabs(av_q2d(candidate) - value) <= value * 1e-6) return candidate;
  }
  return rate;
}

// What one demux-only pass over the video stream's packets finds.
struct VideoScan {
  int64_t packets = 0;        // every packet of the stream
  int64_t frames = 0;         // packets that are presented (not marked to be discarded)
  int64_t firstPts = INT64_MAX;
  int64_t lastEnd = INT64_MIN;  // latest pts + duration
  bool offGrid = false;       // a frame lies away from the grid of the stream's rate
  int64_t gridLow = INT64_MAX;  // grid positions taken, relative to the first packet
  int64_t gridHigh = INT64_MIN;
  double lastEndSeconds = 0;  // the latest end of a packet of any stream
  int readError = 0;          // the error that ended the pass, 0 at a clean end
  bool timestampsOutOfRange = false;  // a video timestamp no real file has (see below)
};

// Video timestamps and durations beyond this many ticks come only from a damaged or
// crafted file; refusing them keeps every sum and difference below in 64 bits.
constexpr int64_t kLargestTicks = int64_t{1} << 61;

// One pass over every stream's packets, without decoding: the video's frames, and
// where the streams end, against what the header says.
VideoScan ScanPackets(AVFormatContext* context, int videoStream, AVRational rate) {
  VideoScan scan;
  const AVRational timeBase = context->streams[videoStream]->time_base;
  // Ticks of the time base per frame, as a fraction: timeBase.den * rate.den / (timeBase.num * rate.num).
  const double ticksPerFrame = av_q2d(av_inv_q(av_mul_q(timeBase, rate)));
  const int64_t defaultDuration = std::max<int64_t>(1, std::llround(ticksPerFrame));
  PacketPtr packet(av_packet_alloc());
  bool anchored = false;
  int64_t anchor = 0;
  while (true) {
    const int read = av_read_frame(context, packet.get());
    if (read < 0) {
      if (read != AVERROR_EOF) scan.readError = read;
      break;
    }
    const AVStream* stream = context->streams[packet->stream_index];
    if (packet->pts != AV_NOPTS_VALUE) {
      // In double: a damaged file's timestamps must not overflow the sum.
      const double end = static_cast<double>(packet->pts) + static_cast<double>(std::max<int64_t>(packet->duration, 0));
      scan.lastEndSeconds = std::max(scan.lastEndSeconds, end * av_q2d(stream->time_base));
    }
    if (packet->stream_index == videoStream) ++scan.packets;
    if (packet->stream_index == videoStream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts != AV_NOPTS_VALUE && (pts > kLargestTicks || pts < -kLargestTicks || packet->duration > kLargestTicks)) {
        scan.timestampsOutOfRange = true;
        av_packet_unref(packet.get());
        break;
      }
      if (pts != AV_NOPTS_VALUE) {
        ++scan.frames;
        scan.firstPts = std::min(scan.firstPts, pts);
        scan.lastEnd = std::max(scan.lastEnd, pts + (packet->duration > 0 ? packet->duration : defaultDuration));
        if (!anchored) {
          anchored = true;
          anchor = pts;
        }
        const double position = static_cast<double>(pts - anchor) / ticksPerFrame;
        const int64_t slot = std::llround(position);
        if (std::fabs(position - static_cast<double>(slot)) > 0.25) scan.offGrid = true;
        scan.gridLow = std::min(scan.gridLow, slot);
        scan.gridHigh = std::max(scan.gridHigh, slot);
      }
    }
    av_packet_unref(packet.get());
  }
  return scan;
}

bool IsVideoStream(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::string StreamList(const std::vector<int>& streams) {
  std::string text;
  for (size_t i = 0; i < streams.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == streams.size() ? " and " : ", ") + std::to_string(streams[i]);
  }
  return text;
}

MediaStatus ChooseAudioStream(const InputRequest& request, AVFormatContext* context,
                              MediaInput& input, std::string& error) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      input.audioStreams.push_back(static_cast<int>(i));
    }
  }
  if (input.audioStreams.empty()) {
    error = request.path + ": the video has no audio stream, so there is no sound to render";
    return MediaStatus::Failed;
  }
  if (request.audioStream >= 0) {
    bool isAudio = false;
    for (int stream : input.audioStreams) isAudio = isAudio || stream == request.audioStream;
    if (!isAudio) {
      error = request.path + ": --audio-stream " + std::to_string(request.audioStream) +
              " is not an audio stream; the audio streams are " + StreamList(input.audioStreams);
      return MediaStatus::BadRequest;
    }
    input.audioStream = request.audioStream;
  } else {
    input.audioStream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, input.videoStream, nullptr, 0);
    if (input.audioStream < 0) input.audioStream = input.audioStreams.front();
  }
  return MediaStatus::Ok;
}

bool DescribeAudioStream(const std::string& path, const AVStream* stream, SoundFormat& sound,
                         std::string& error) {
  const AVCodecParameters* parameters = stream->codecpar;
  const std::string where = path + ": audio stream " + std::to_string(stream->index);
  sound.codec = avcodec_get_name(parameters->codec_id);
  sound.sampleRate = parameters->sample_rate;
  sound.channels = parameters->ch_layout.nb_channels;
  sound.bitRate = parameters->bit_rate;
  if (parameters->codec_id == AV_CODEC_ID_NONE || avcodec_find_decoder(parameters->codec_id) == nullptr) {
    error = where + " has a codec FFmpeg cannot decode (" +
            (parameters->codec_id == AV_CODEC_ID_NONE ? std::string("unknown") : sound.codec) + ")";
    return false;
  }
  if (sound.channels < 1 || sound.channels > 2) {
    error = where + " has " + std::to_string(sound.channels) +
            " channels; the plug-in shapes mono and stereo sound only (choose another with --audio-stream)";
    return false;
  }
  if (sound.sampleRate <= 0) {
    error = where + " states no sample rate";
    return false;
  }
  // Depth matters only where the source is lossless: lossy codecs decode to floats.
  if (IsLosslessCodec(parameters->codec_id)) {
    const int bits = parameters->bits_per_raw_sample > 0 ? parameters->bits_per_raw_sample
                                                         : parameters->bits_per_coded_sample;
    sound.bitsPerSample = bits > 0 ? bits : 16;
    sound.floatingPoint = IsFloatSampleFormat(parameters->format);
  }
  return true;
}

// The video stream's rate, exact; the stated average first, the base rate second.
AVRational StreamFrameRate(const AVStream* stream) {
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return AVRational{0, 1};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
  return SnapFrameRate(rate);
}

bool SetVideoGrid(const InputRequest& request, const VideoScan& scan, AVRational rate,
                  MediaInput& input, std::string& error) {
  input.videoRate = rate.num;
  input.videoScale = rate.den;
  input.videoFrames = scan.frames;
  const bool variable = scan.offGrid || scan.gridHigh - scan.gridLow + 1 != scan.frames;
  int64_t frames = scan.frames;
  if (request.hasRate) {
    input.grid.videoRate = request.videoRate;
    input.grid.videoScale = request.videoScale;
    input.gridSource = GridSource::RateOverVideo;
    // The frames of the requested rate that cover the video's span.
    const __int128 spanTicks = scan.lastEnd - scan.firstPts;
    const __int128 numerator = spanTicks * input.timeBaseNum * request.videoRate;
    const __int128 denominator = static_cast<__int128>(input.timeBaseDen) * request.videoScale;
    frames = static_cast<int64_t>((numerator + denominator - 1) / denominator);
    input.notes.push_back("--fps " + FormatFrameRate(request.videoRate, request.videoScale) +
                          " replaces the video's " + FormatFrameRate(rate.num, rate.den) + " fps");
  } else {
    input.grid.videoRate = rate.num;
    input.grid.videoScale = rate.den;
    input.gridSource = variable ? GridSource::VideoAverage : GridSource::VideoStream;
    if (variable) {
      input.notes.push_back("the video's frame rate varies; the grid uses its average rate, " +
                            FormatFrameRate(rate.num, rate.den) + " fps, for its " +
                            std::to_string(scan.frames) + " frames (--fps sets another)");
    }
  }
  if (frames < 1 || frames > INT32_MAX) {
    error = request.path + ": the video's frames do not make an edit (" + std::to_string(frames) + " frames)";
    return false;
  }
  input.grid.frameCount = static_cast<int32_t>(frames);
  input.editLength = GridFrameStart(input.grid, input.sound.sampleRate, frames);
  return true;
}

// The video stream: FFmpeg's choice, or the first that is a moving picture (not a
// cover picture); -1 when there is none.
int FindVideoStream(AVFormatContext* context) {
  const int best = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0 && IsVideoStream(context->streams[best])) return best;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (IsVideoStream(context->streams[i])) return static_cast<int>(i);
  }
  return -1;
}

// Whether the pass over the packets read the whole file: no read error, frames in the
// video stream, as many as the header lists, and streams that reach the duration the
// header states (not one FFmpeg estimated).
bool CheckReadThrough(const std::string& path, const AVFormatContext* context, const VideoScan& scan,
                      int64_t statedFrames, std::string& error) {
  if (scan.readError != 0) {
    error = path + ": the file is corrupt or truncated (reading stopped after " + std::to_string(scan.frames) +
            " video frames: " + AvErrorText(scan.readError) + ")";
    return false;
  }
  if (scan.timestampsOutOfRange) {
    error = path + ": the file is corrupt (a video timestamp lies beyond any real length)";
    return false;
  }
  if (scan.frames == 0) {
    error = path + ": the video stream holds no frames";
    return false;
  }
  if (statedFrames > 0 && scan.packets < statedFrames) {
    error = path + ": the file is truncated (the video stream has " + std::to_string(scan.packets) + " of the " +
            std::to_string(statedFrames) + " frames its header lists)";
    return false;
  }
  if (context->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && context->duration > 0) {
    const double start = context->start_time != AV_NOPTS_VALUE ? static_cast<double>(context->start_time) : 0.0;
    const double statedEnd = (start + static_cast<double>(context->duration)) / AV_TIME_BASE;
    if (scan.lastEndSeconds + kTruncationSlackSeconds < statedEnd) {
      char text[160];
      std::snprintf(text, sizeof text, "the file is truncated (its streams end at %.3f s of the %.3f s its header states)",
                    scan.lastEndSeconds, statedEnd);
      error = path + ": " + text;
      return false;
    }
  }
  return true;
}

MediaStatus OpenVideo(const InputRequest& request, MediaInput& input, std::string& error) {
  InputContext context = OpenContainer(request.path, request.bytes, error);
  if (!context) return MediaStatus::Failed;
  input.kind = InputKind::Video;
  input.container = context->iformat->name;
  for (const SoundTag& tag : SoundTags()) {
    const AVDictionaryEntry* entry = av_dict_get(context->metadata, tag.name, nullptr, 0);
    if (entry != nullptr && entry->value[0] != '\0') input.metadata.tags.emplace_back(tag.name, entry->value);
  }

  input.videoStream = FindVideoStream(context.get());
  if (input.videoStream < 0) {
    error = request.path + ": neither a sound file libsndfile reads nor a video (FFmpeg finds no video stream in it)";
    return MediaStatus::Failed;
  }
  const MediaStatus chosen = ChooseAudioStream(request, context.get(), input, error);
  if (chosen != MediaStatus::Ok) return chosen;
  if (!DescribeAudioStream(request.path, context->streams[input.audioStream], input.sound, error)) {
    return MediaStatus::Failed;
  }

  const AVStream* video = context->streams[input.videoStream];
  input.videoCodec = avcodec_get_name(video->codecpar->codec_id);
  input.width = video->codecpar->width;
  input.height = video->codecpar->height;
  input.timeBaseNum = video->time_base.num;
  input.timeBaseDen = video->time_base.den;
  const AVRational rate = StreamFrameRate(video);
  if (rate.num <= 0) {
    error = request.path + ": the video stream states no frame rate; give one with --fps";
    return MediaStatus::Failed;
  }
  const int64_t statedFrames = video->nb_frames;
  const VideoScan scan = ScanPackets(context.get(), input.videoStream, rate);
  if (!CheckReadThrough(request.path, context.get(), scan, statedFrames, error)) return MediaStatus::Failed;
  input.firstFramePts = scan.firstPts;
  return SetVideoGrid(request, scan, rate, input, error) ? MediaStatus::Ok : MediaStatus::Failed;
}

}  // namespace

MediaStatus OpenMediaInput(const InputRequest& request, MediaInput& input, std::string& error) {
  input = MediaInput{};
  input.path = request.path;
  input.bytes = request.bytes;
  if (request.bytes.data == nullptr && !CheckReadable(request.path, error)) return MediaStatus::Failed;
  if (OpenSoundFile(request, input, error)) return error.empty() ? MediaStatus::Ok : MediaStatus::Failed;
  return OpenVideo(request, input, error);
}

const std::vector<SoundTag>& SoundTags() {
  static const std::vector<SoundTag> kTags = {
      {"title", SF_STR_TITLE},         {"artist", SF_STR_ARTIST},   {"album", SF_STR_ALBUM},
      {"comment", SF_STR_COMMENT},     {"date", SF_STR_DATE},       {"genre", SF_STR_GENRE},
      {"copyright", SF_STR_COPYRIGHT}, {"license", SF_STR_LICENSE}, {"tracknumber", SF_STR_TRACKNUMBER},
  };
  return kTags;
}

std::string SoundFileFormatName(int format) {
  SF_FORMAT_INFO info = {};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "";
  return info.name;
}

std::string MediaLibraryVersions() {
  char sndfileVersion[64] = {};
  sf_command(nullptr, SFC_GET_LIB_VERSION, sndfileVersion, sizeof sndfileVersion);
  return std::string("libavformat ") + AV_STRINGIFY(LIBAVFORMAT_VERSION) + ", libavcodec " +
         AV_STRINGIFY(LIBAVCODEC_VERSION) + ", " + sndfileVersion;
}

std::string FormatFrameRate(int32_t rate, int32_t scale) {
  if (scale == 1) return std::to_string(rate);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d (%.3f)", rate, scale, static_cast<double>(rate) / scale);
  return text;
}
