#include "media/media_input.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>

#include "media/broadcast_info.h"
#include "media/ffmpeg_handles.h"
#include "media/sound_source.h"

extern "C" {
#include <libavutil/channel_layout.h>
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
  metadata.broadcastInfo = ReadBroadcastInfo(file);
}

// The frame grid of an input without a picture: the request's rate, or the default,
// with frames that cover its sound (editLength).
bool SetSoundGrid(const InputRequest& request, MediaInput& input, std::string& error) {
  input.grid.videoRate = request.hasRate ? request.videoRate : kDefaultRate;
  input.grid.videoScale = request.hasRate ? request.videoScale : kDefaultScale;
  input.gridSource = request.hasRate ? GridSource::Rate : GridSource::DefaultRate;
  const int64_t frames = GridFramesCovering(input.grid, input.sound.sampleRate, input.editLength);
  if (frames > INT32_MAX) {
    error = request.path + ": too long to render (more than 2^31 frames)";
    return false;
  }
  input.grid.frameCount = static_cast<int32_t>(frames);
  return true;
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
  if (info.channels > 0) {
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
      input.sound.channelMask = ChannelMaskOfSoundFileMap(map);
    }
  }
  input.sound.codec = SoundFileFormatName(info.format & SF_FORMAT_SUBMASK);
  DescribeSubtype(info.format & SF_FORMAT_SUBMASK, input.sound);
  input.missingBytes = MissingBytesFromLog(file);
  input.truncated = input.missingBytes > 0;
  input.editLength = info.frames;
  ReadSoundFileMetadata(file, input.metadata);
  sf_close(file);

  if (info.channels < 1) {
    error = request.path + ": the file states no channels";
  } else if (info.samplerate <= 0) {
    error = request.path + ": no sample rate";
  } else if (info.frames <= 0) {
    error = request.path + ": the file holds no sound";
  }
  if (!error.empty()) return true;

  SetSoundGrid(request, input, error);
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

// A frame rate the video may run at, checked against every frame's time: whether the
// frames sit on its grid, and where frames of that rate are missing (a variable-rate
// picture's holes, an AVI's dropped frames stored as empty chunks).
struct RateCheck {
  AVRational rate{0, 1};
  double ticksPerFrame = 0;    // of the video stream's time base
  bool offGrid = false;        // a frame lies away from this rate's grid
  int64_t holes = 0;           // places where frames are missing
  int64_t missingFrames = 0;   // frames missing in them, all told
  struct Hole {
    int64_t pts;               // where the first missing frame would start
    int64_t frames;            // how many are missing
  };
  std::vector<Hole> firstHoles;  // the first few, for the note
};

constexpr size_t kHolesNamed = 3;

// What one demux-only pass over the video stream's packets finds.
struct VideoScan {
  int64_t packets = 0;        // every packet of the stream
  int64_t frames = 0;         // packets that are presented (not marked to be discarded)
  int64_t firstPts = INT64_MAX;
  int64_t lastEnd = INT64_MIN;  // latest pts + duration
  std::vector<RateCheck> rates;  // the stream's average rate, then its base rate if another
  double lastEndSeconds = 0;  // the latest end of a packet of any stream
  int readError = 0;          // the error that ended the pass, 0 at a clean end
  bool timestampsOutOfRange = false;  // a video timestamp no real file has (see below)
  // Where the video's decoding timestamps went back by more than kLargestStepBackSeconds (a
  // discontinuity, say segments of a TS joined): the latest before and the one after.
  int64_t stepBackFrom = AV_NOPTS_VALUE;
  int64_t stepBackTo = AV_NOPTS_VALUE;
};

// Video timestamps and durations beyond this many ticks come only from a damaged or
// crafted file; refusing them keeps every sum and difference below in 64 bits.
constexpr int64_t kLargestTicks = int64_t{1} << 61;
// Decoding order puts a frame at most a few frames before one shown earlier; a step
// back longer than this is the clock starting again.
constexpr double kLargestStepBackSeconds = 0.5;
// Frames are brought into presentation order through a window of this many, enough
// for any codec's reordering.
constexpr size_t kReorderFrames = 64;

// Checks the next frame in presentation order against each rate: where it lies on
// the rate's grid (anchored at the first frame in decoding order), and how far it
// follows the one before.
void CheckFrameTime(int64_t pts, int64_t previousPts, int64_t anchor, VideoScan& scan) {
  for (RateCheck& check : scan.rates) {
    const double position = static_cast<double>(pts - anchor) / check.ticksPerFrame;
    if (std::fabs(position - std::round(position)) > 0.25) check.offGrid = true;
    if (previousPts == AV_NOPTS_VALUE) continue;
    const int64_t step = std::llround(static_cast<double>(pts - previousPts) / check.ticksPerFrame);
    if (step < 2) continue;
    ++check.holes;
    check.missingFrames += step - 1;
    if (check.firstHoles.size() < kHolesNamed) {
      check.firstHoles.push_back({previousPts + std::llround(check.ticksPerFrame), step - 1});
    }
  }
}

// One pass over every stream's packets, without decoding: the video's frames, and
// where the streams end, against what the header says.
VideoScan ScanPackets(AVFormatContext* context, int videoStream, const std::vector<AVRational>& rates) {
  VideoScan scan;
  const AVRational timeBase = context->streams[videoStream]->time_base;
  for (const AVRational rate : rates) {
    RateCheck check;
    check.rate = rate;
    // Ticks of the time base per frame: timeBase.den * rate.den / (timeBase.num * rate.num).
    check.ticksPerFrame = av_q2d(av_inv_q(av_mul_q(timeBase, rate)));
    scan.rates.push_back(check);
  }
  const int64_t defaultDuration = std::max<int64_t>(1, std::llround(scan.rates.front().ticksPerFrame));
  const int64_t largestStepBack = static_cast<int64_t>(kLargestStepBackSeconds / av_q2d(timeBase));
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> reorder;
  int64_t previousPts = AV_NOPTS_VALUE;
  int64_t latestDts = AV_NOPTS_VALUE;
  bool anchored = false;
  int64_t anchor = 0;
  PacketPtr packet(av_packet_alloc());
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
      if (packet->dts != AV_NOPTS_VALUE && std::llabs(packet->dts) <= kLargestTicks) {
        if (latestDts != AV_NOPTS_VALUE && packet->dts < latestDts - largestStepBack &&
            scan.stepBackFrom == AV_NOPTS_VALUE) {
          scan.stepBackFrom = latestDts;
          scan.stepBackTo = packet->dts;
        }
        latestDts = latestDts == AV_NOPTS_VALUE ? packet->dts : std::max(latestDts, packet->dts);
      }
      if (pts != AV_NOPTS_VALUE) {
        ++scan.frames;
        scan.firstPts = std::min(scan.firstPts, pts);
        scan.lastEnd = std::max(scan.lastEnd, pts + (packet->duration > 0 ? packet->duration : defaultDuration));
        if (!anchored) {
          anchored = true;
          anchor = pts;
        }
        reorder.push(pts);
        if (reorder.size() > kReorderFrames) {
          CheckFrameTime(reorder.top(), previousPts, anchor, scan);
          previousPts = reorder.top();
          reorder.pop();
        }
      }
    }
    av_packet_unref(packet.get());
  }
  while (!reorder.empty()) {
    CheckFrameTime(reorder.top(), previousPts, anchor, scan);
    previousPts = reorder.top();
    reorder.pop();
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
  if (parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) sound.channelMask = parameters->ch_layout.u.mask;
  sound.bitRate = parameters->bit_rate;
  if (parameters->codec_id == AV_CODEC_ID_NONE || avcodec_find_decoder(parameters->codec_id) == nullptr) {
    error = where + " has a codec FFmpeg cannot decode (" +
            (parameters->codec_id == AV_CODEC_ID_NONE ? std::string("unknown") : sound.codec) + ")";
    return false;
  }
  if (sound.channels < 1) {
    error = where + " states no channels";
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

// The rates the video stream may run at, exact: its stated average, then its base rate
// where that is another (a picture with holes averages fewer frames a second than it
// runs at). Empty when it states neither.
std::vector<AVRational> StreamFrameRates(const AVStream* stream) {
  std::vector<AVRational> rates;
  for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
    if (rate.num <= 0 || rate.den <= 0) continue;
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    rate = SnapFrameRate(rate);
    if (rates.empty() || av_cmp_q(rates.front(), rate) != 0) rates.push_back(rate);
  }
  return rates;
}

// The rate whose grid every frame sits on, the average first; the average when none is.
const RateCheck& NominalRate(const VideoScan& scan) {
  for (const RateCheck& check : scan.rates) {
    if (!check.offGrid) return check;
  }
  return scan.rates.front();
}

// Frames of the rate from the first frame's start to the last frame's end; a last
// frame that reaches less than a hundredth into one more does not add it.
int64_t SpanFrames(const VideoScan& scan, const RateCheck& rate) {
  const double frames = static_cast<double>(scan.lastEnd - scan.firstPts) / rate.ticksPerFrame;
  return static_cast<int64_t>(std::ceil(frames - 0.01));
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// "the video has no pictures for 1.500 s at 1.000 s; ..." with the first few holes.
std::string HolesNote(const MediaInput& input, const RateCheck& rate, int64_t frames) {
  const double secondsPerFrame = av_q2d(av_inv_q(rate.rate));
  const double tick = static_cast<double>(input.timeBaseNum) / input.timeBaseDen;
  std::string places;
  for (const RateCheck::Hole& hole : rate.firstHoles) {
    places += (places.empty() ? "" : ", ") + Seconds(static_cast<double>(hole.frames) * secondsPerFrame) + " at " +
              Seconds(static_cast<double>(hole.pts - input.firstFramePts) * tick);
  }
  if (rate.holes > static_cast<int64_t>(rate.firstHoles.size())) places += ", ...";
  const std::string what =
      rate.holes == 1 ? "the video has no frames for " + places
                      : "the video has " + std::to_string(rate.holes) + " holes, " +
                            Seconds(static_cast<double>(rate.missingFrames) * secondsPerFrame) +
                            " without frames in all (" + places + ")";
  return what + (rate.holes == 1 ? "; the frame before it is held" : "; the frame before each is held") +
         ", and the edit runs from the first frame's start to the last " +
         "frame's end: " + std::to_string(frames) + " frames at " + FormatFrameRate(rate.rate.num, rate.rate.den) +
         " fps";
}

bool SetVideoGrid(const InputRequest& request, const VideoScan& scan, MediaInput& input, std::string& error) {
  const RateCheck& nominal = NominalRate(scan);
  const AVRational rate = nominal.rate;
  input.videoRate = rate.num;
  input.videoScale = rate.den;
  input.videoFrames = scan.frames;
  const bool variable = nominal.offGrid;
  // A picture with holes, or one that runs at no one rate, is an edit of its span, as
  // an editor that imports it lays it out; without holes, its frames are the span.
  int64_t frames = variable || nominal.holes > 0 ? SpanFrames(scan, nominal) : scan.frames;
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
                            FormatFrameRate(rate.num, rate.den) + " fps, over its span from the first frame's " +
                            "start to the last frame's end: " + std::to_string(frames) + " frames for its " +
                            std::to_string(scan.frames) + " (--fps sets another)");
    } else if (nominal.holes > 0) {
      input.notes.push_back(HolesNote(input, nominal, frames));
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

// What the file's size says against what the file states of it.
enum class FileSize {
  Short,    // the container's index of the video stream (an MP4's, an AVI's) lists
            // data beyond the file's end, or an AVI's RIFF header states more bytes
  Whole,    // an AVI holding every byte its RIFF header states, its index within it
  Unknown,  // nothing to tell by
};

FileSize CheckFileSize(AVFormatContext* context, AVStream* video, const std::string& path) {
  const int64_t size = avio_size(context->pb);
  if (size <= 0) return FileSize::Unknown;
  const int entries = avformat_index_get_entries_count(video);
  const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(video, entries - 1) : nullptr;
  if (last != nullptr && last->pos + last->size > size) return FileSize::Short;
  if (std::string(context->iformat->name) != "avi") return FileSize::Unknown;
  unsigned char header[8] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  const bool read = file != nullptr && std::fread(header, 1, sizeof header, file) == sizeof header;
  if (file != nullptr) std::fclose(file);
  if (!read || std::memcmp(header, "RIFF", 4) != 0) return FileSize::Unknown;
  const int64_t stated = 8 + (static_cast<int64_t>(header[4]) | static_cast<int64_t>(header[5]) << 8 |
                              static_cast<int64_t>(header[6]) << 16 | static_cast<int64_t>(header[7]) << 24);
  return stated > size ? FileSize::Short : FileSize::Whole;
}

// Whether the pass over the packets read the whole file: no read error, frames in the
// video stream, as many as the header lists, and streams that reach the duration the
// header states (not one FFmpeg estimated).
bool CheckReadThrough(const std::string& path, AVFormatContext* context, int videoStream,
                      const VideoScan& scan, int64_t statedFrames, std::string& error) {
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
  // The header's count is of the frames' places: an AVI lists a dropped frame as an
  // empty chunk, which the demuxer skips but counts in the timestamps. So the frames
  // delivered are those up to the last one's end, from the stream's start. An AVI
  // that holds every byte it states is whole, whatever its header counts.
  const FileSize size = CheckFileSize(context, context->streams[videoStream], path);
  const RateCheck& nominal = NominalRate(scan);
  const int64_t reached = std::max(scan.packets, static_cast<int64_t>(std::ceil(
      static_cast<double>(scan.lastEnd - std::min<int64_t>(scan.firstPts, 0)) / nominal.ticksPerFrame - 0.01)));
  if (statedFrames > 0 && reached < statedFrames && size != FileSize::Whole) {
    error = path + ": the file is truncated (the video stream has " + std::to_string(reached) + " of the " +
            std::to_string(statedFrames) + " frames its header lists)";
    return false;
  }
  if (scan.stepBackFrom != AV_NOPTS_VALUE) {
    const double tick = av_q2d(context->streams[videoStream]->time_base);
    error = path + ": the video's timestamps go back from " + Seconds(static_cast<double>(scan.stepBackFrom) * tick) +
            " to " + Seconds(static_cast<double>(scan.stepBackTo) * tick) +
            " (a discontinuity, as where recordings were joined); cut the file there and render the parts";
    return false;
  }
  if (context->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && context->duration > 0 &&
      size != FileSize::Whole) {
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

// A file of sound alone: its sound is decoded once, so that the edit's length is the
// number of samples a decoder gives (a header's duration is an estimate in raw AAC),
// and sample 0 is the first one decoded, after the priming the container marks.
MediaStatus OpenSoundContainer(const InputRequest& request, AVFormatContext* context, MediaInput& input,
                               std::string& error) {
  input.kind = InputKind::SoundContainer;
  const MediaStatus chosen = ChooseAudioStream(request, context, input, error);
  if (chosen == MediaStatus::BadRequest) return chosen;
  if (chosen != MediaStatus::Ok) {
    error = request.path + ": neither a sound file libsndfile reads nor a video (FFmpeg finds no sound or picture in it)";
    return MediaStatus::Failed;
  }
  const AVStream* stream = context->streams[input.audioStream];
  if (!DescribeAudioStream(request.path, stream, input.sound, error)) return MediaStatus::Failed;
  input.timeBaseNum = stream->time_base.num;
  input.timeBaseDen = stream->time_base.den;

  StreamDecoder decoder;
  if (!OpenStreamDecoder(request.path, request.bytes, input.audioStream, AVMEDIA_TYPE_AUDIO, decoder, error)) {
    return MediaStatus::Failed;
  }
  FramePtr frame(av_frame_alloc());
  int64_t refused = 0;
  bool first = true;
  int decoded = 0;
  while ((decoded = DecodeNextFrame(decoder, frame.get(), refused, error)) == 1) {
    if (first && frame->best_effort_timestamp != AV_NOPTS_VALUE) input.firstFramePts = frame->best_effort_timestamp;
    first = false;
    input.editLength += frame->nb_samples;
    av_frame_unref(frame.get());
  }
  if (decoded < 0) return MediaStatus::Failed;
  if (input.editLength <= 0) {
    error = request.path + ": the file holds no sound";
    return MediaStatus::Failed;
  }
  return SetSoundGrid(request, input, error) ? MediaStatus::Ok : MediaStatus::Failed;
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
  if (input.videoStream < 0) return OpenSoundContainer(request, context.get(), input, error);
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
  const std::vector<AVRational> rates = StreamFrameRates(video);
  if (rates.empty()) {
    error = request.path + ": the video stream states no frame rate; give one with --fps";
    return MediaStatus::Failed;
  }
  const int64_t statedFrames = video->nb_frames;
  const VideoScan scan = ScanPackets(context.get(), input.videoStream, rates);
  if (!CheckReadThrough(request.path, context.get(), input.videoStream, scan, statedFrames, error)) {
    return MediaStatus::Failed;
  }
  input.firstFramePts = scan.firstPts;
  return SetVideoGrid(request, scan, input, error) ? MediaStatus::Ok : MediaStatus::Failed;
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

namespace {

struct ChannelPlace {
  int sndfile;      // SF_CHANNEL_MAP_*
  uint64_t ffmpeg;  // AV_CH_*
};
// libsndfile names some places twice (LEFT and FRONT_LEFT); the first of each is
// what a mask turns into, the names its WAV writer takes.
const ChannelPlace kChannelPlaces[] = {
    {SF_CHANNEL_MAP_LEFT, AV_CH_FRONT_LEFT},
    {SF_CHANNEL_MAP_RIGHT, AV_CH_FRONT_RIGHT},
    {SF_CHANNEL_MAP_CENTER, AV_CH_FRONT_CENTER},
    {SF_CHANNEL_MAP_LFE, AV_CH_LOW_FREQUENCY},
    {SF_CHANNEL_MAP_REAR_LEFT, AV_CH_BACK_LEFT},
    {SF_CHANNEL_MAP_REAR_RIGHT, AV_CH_BACK_RIGHT},
    {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, AV_CH_FRONT_LEFT_OF_CENTER},
    {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, AV_CH_FRONT_RIGHT_OF_CENTER},
    {SF_CHANNEL_MAP_REAR_CENTER, AV_CH_BACK_CENTER},
    {SF_CHANNEL_MAP_SIDE_LEFT, AV_CH_SIDE_LEFT},
    {SF_CHANNEL_MAP_SIDE_RIGHT, AV_CH_SIDE_RIGHT},
    {SF_CHANNEL_MAP_TOP_CENTER, AV_CH_TOP_CENTER},
    {SF_CHANNEL_MAP_TOP_FRONT_LEFT, AV_CH_TOP_FRONT_LEFT},
    {SF_CHANNEL_MAP_TOP_FRONT_CENTER, AV_CH_TOP_FRONT_CENTER},
    {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, AV_CH_TOP_FRONT_RIGHT},
    {SF_CHANNEL_MAP_TOP_REAR_LEFT, AV_CH_TOP_BACK_LEFT},
    {SF_CHANNEL_MAP_TOP_REAR_CENTER, AV_CH_TOP_BACK_CENTER},
    {SF_CHANNEL_MAP_TOP_REAR_RIGHT, AV_CH_TOP_BACK_RIGHT},
    {SF_CHANNEL_MAP_FRONT_LEFT, AV_CH_FRONT_LEFT},
    {SF_CHANNEL_MAP_FRONT_RIGHT, AV_CH_FRONT_RIGHT},
    {SF_CHANNEL_MAP_FRONT_CENTER, AV_CH_FRONT_CENTER},
    {SF_CHANNEL_MAP_MONO, AV_CH_FRONT_CENTER},
};

}  // namespace

uint64_t ChannelMaskOfSoundFileMap(const std::vector<int>& map) {
  // A mask lists its places in FFmpeg's order, each once: a map in another order has none.
  uint64_t mask = 0;
  for (int place : map) {
    uint64_t bit = 0;
    for (const ChannelPlace& known : kChannelPlaces) {
      if (known.sndfile == place) {
        bit = known.ffmpeg;
        break;
      }
    }
    if (bit == 0 || bit <= mask) return 0;
    mask |= bit;
  }
  return mask;
}

std::vector<int> SoundFileChannelMap(uint64_t channelMask) {
  std::vector<int> map;
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t place = uint64_t{1} << bit;
    if (!(channelMask & place)) continue;
    int found = 0;
    for (const ChannelPlace& known : kChannelPlaces) {
      if (known.ffmpeg == place) {
        found = known.sndfile;
        break;
      }
    }
    if (found == 0) return {};
    map.push_back(found);
  }
  return map;
}

std::string ChannelLayoutName(int32_t channels, uint64_t channelMask) {
  AVChannelLayout layout = {};
  if (channelMask != 0 && __builtin_popcountll(channelMask) == channels) {
    av_channel_layout_from_mask(&layout, channelMask);
  } else {
    av_channel_layout_default(&layout, channels);
  }
  char name[128] = {};
  std::string text = av_channel_layout_describe(&layout, name, sizeof name) > 0 ? name : "";
  av_channel_layout_uninit(&layout);
  if (text.empty() || text.find("channels") != std::string::npos) text = std::to_string(channels) + " channels";
  return text;
}

std::string FormatFrameRate(int32_t rate, int32_t scale) {
  if (scale == 1) return std::to_string(rate);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d (%.3f)", rate, scale, static_cast<double>(rate) / scale);
  return text;
}
