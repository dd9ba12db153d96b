// A video's audio stream through FFmpeg, placed on the video's clock (see
// media/edit_sound.h for the rules).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/ffmpeg_handles.h"
#include "media/sound_source.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// How far before a wanted sample a seek lands, so that the decoder has settled and
// the container's index granularity is covered.
constexpr double kSeekPrerollSeconds = 0.5;

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// floor(n / d + 1/2) for d > 0.
int64_t RoundDiv(__int128 n, __int128 d) {
  __int128 twice = 2 * n + d;
  __int128 quotient = twice / (2 * d);
  if (twice % (2 * d) != 0 && twice < 0) --quotient;
  return static_cast<int64_t>(quotient);
}

// Values that 16 bits cannot hold once scaled by 32768 and rounded.
int64_t CountBeyondFullScale(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const int planes = planar ? channels : 1;
  const int64_t perPlane = static_cast<int64_t>(frame->nb_samples) * (planar ? 1 : channels);
  const bool isDouble =
      av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format)) == AV_SAMPLE_FMT_DBL;
  constexpr double kHigh = 32767.5 / 32768.0;
  constexpr double kLow = -32768.5 / 32768.0;
  int64_t count = 0;
  for (int plane = 0; plane < planes; ++plane) {
    for (int64_t i = 0; i < perPlane; ++i) {
      const double value = isDouble ? reinterpret_cast<const double*>(frame->extended_data[plane])[i]
                                    : reinterpret_cast<const float*>(frame->extended_data[plane])[i];
      if (value >= kHigh || value < kLow) ++count;
    }
  }
  return count;
}

class ContainerSoundSource : public SoundSource {
 public:
  bool Open(const MediaInput& input, int64_t first, std::string& error) {
    input_ = &input;
    if (!OpenStream(error)) return false;
    position_ = first;
    if (first == 0) return true;
    // Random access: seek a little before the sample; should the first block decoded
    // there start after it (an index that points late), read from the start instead.
    const AVStream* stream = source_.context->streams[source_.stream];
    const double seconds = static_cast<double>(first) / input.sound.sampleRate +
                           static_cast<double>(input.firstFramePts) * input.timeBaseNum / input.timeBaseDen -
                           kSeekPrerollSeconds;
    const int64_t target = static_cast<int64_t>(seconds / av_q2d(stream->time_base));
    if (SeekStream(source_, target) < 0) return true;
    SoundReadStats ignored;
    const int decoded = DecodeBlock(ignored, error);
    if (decoded < 0) return false;
    if (decoded == 0 || blockStart_ > first) {
      if (!OpenStream(error)) return false;
      position_ = first;
    }
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames, SoundReadStats& stats, std::string& error) override {
    const int32_t channels = input_->sound.channels;
    int64_t done = 0;
    while (done < frames) {
      const int64_t blockLength = static_cast<int64_t>(block_.size()) / channels;
      if (blockUsed_ >= blockLength) {
        const int decoded = DecodeBlock(stats, error);
        if (decoded < 0) return -1;
        if (decoded == 0) break;
        continue;
      }
      const int64_t blockPosition = blockStart_ + blockUsed_;
      if (blockPosition > position_) {
        // Silence until the block starts: a late start or a gap in the stream.
        const int64_t count = std::min(blockPosition - position_, frames - done);
        std::memset(out + done * channels, 0, static_cast<size_t>(count * channels) * sizeof(int16_t));
        done += count;
        position_ += count;
      } else if (blockPosition < position_) {
        // Sound before the wanted sample: before the first frame, or before a seek's target.
        const int64_t count = std::min(position_ - blockPosition, blockLength - blockUsed_);
        if (blockPosition < 0) stats.droppedBeforeStart += std::min(count, -blockPosition);
        blockUsed_ += count;
      } else {
        const int64_t count = std::min(blockLength - blockUsed_, frames - done);
        std::memcpy(out + done * channels, block_.data() + blockUsed_ * channels,
                    static_cast<size_t>(count * channels) * sizeof(int16_t));
        blockUsed_ += count;
        done += count;
        position_ += count;
      }
    }
    return done;
  }

 private:
  bool OpenStream(std::string& error) {
    if (!OpenStreamDecoder(input_->path, input_->bytes, input_->audioStream, AVMEDIA_TYPE_AUDIO, source_, error)) return false;
    converter_.reset();
    placed_ = false;
    block_.clear();
    blockUsed_ = 0;
    blockStart_ = 0;
    nextExpected_ = 0;
    return true;
  }

  // Edit sample at which a timestamp of the audio stream lies: its time less the first
  // video frame's, in samples, rounded to nearest. False for a timestamp so far out
  // (a damaged or crafted file) that the sample would not fit 64 bits; the sound then
  // runs on end to end as if the block had no timestamp.
  bool EditSampleAt(int64_t pts, int64_t& sample) const {
    const AVRational audio = source_.context->streams[source_.stream]->time_base;
    // Each product is below 2^125: 64-bit timestamps times two 32-bit time-base parts.
    const __int128 numerator =
        static_cast<__int128>(pts) * audio.num * input_->timeBaseDen -
        static_cast<__int128>(input_->firstFramePts) * input_->timeBaseNum * audio.den;
    const __int128 denominator = static_cast<__int128>(audio.den) * input_->timeBaseDen;
    constexpr __int128 kLargestNumerator = static_cast<__int128>(1) << 94;  // times a 32-bit rate < 2^126
    if (numerator > kLargestNumerator || numerator < -kLargestNumerator) return false;
    const __int128 scaled = numerator * input_->sound.sampleRate;
    if (scaled / denominator > INT64_MAX / 2 || scaled / denominator < INT64_MIN / 2) return false;
    sample = RoundDiv(scaled, denominator);
    return true;
  }

  // Decodes the next block of sound into block_ and places it. 1: a block; 0: the
  // stream has ended; -1: failure, error set.
  int DecodeBlock(SoundReadStats& stats, std::string& error) {
    const int decoded = DecodeNextFrame(source_, frame_.get(), stats.damagedPackets, error);
    if (!TakeDamage(stats, error)) return -1;
    if (decoded != 1) return decoded;
    damagedRun_ = 0;
    const bool converted = ConvertFrame(stats, error);
    av_frame_unref(frame_.get());
    return converted ? 1 : -1;
  }

  // Packets the decoder could not decode become silence of their length: the stream
  // runs on after them as if they had been there. False, with error set, once there is
  // more of it than the input can be trusted with.
  bool TakeDamage(SoundReadStats& stats, std::string& error) {
    if (source_.damaged.empty()) return true;
    const AVStream* stream = source_.context->streams[source_.stream];
    const int32_t rate = input_->sound.sampleRate;
    for (const StreamDecoder::Damage& damage : source_.damaged) {
      // A fixed frame's own length where the codec has one: a container's duration may
      // be rounded (Matroska's to the millisecond).
      const int64_t length = damage.samples > 0 && stream->codecpar->sample_rate == rate
                                 ? damage.samples
                                 : av_rescale_q(damage.duration, stream->time_base, AVRational{1, rate});
      int64_t at = nextExpected_;
      if (damage.pts != AV_NOPTS_VALUE) EditSampleAt(damage.pts, at);
      if (stats.damagedAt.size() < kDamagedTimesListed) stats.damagedAt.push_back(static_cast<double>(at) / rate);
      stats.damagedSamples += length;
      damagedRun_ += length;
      if (placed_) nextExpected_ += length;
    }
    source_.damaged.clear();
    const double share = static_cast<double>(stats.damagedSamples) /
                         static_cast<double>(std::max<int64_t>(1, input_->editLength));
    if (share <= kDamagedShareLimit && static_cast<double>(damagedRun_) <= kDamagedRunLimitSeconds * rate) return true;
    char text[200];
    std::snprintf(text, sizeof text, ": the sound is damaged: %lld packets cannot be decoded, %.3f s of it%s",
                  static_cast<long long>(stats.damagedPackets), static_cast<double>(stats.damagedSamples) / rate,
                  share > kDamagedShareLimit ? ", more than 5 % of the sound" : ", more than 10 s in a row");
    error = input_->path + text + " (from " + FormatSeconds(stats.damagedAt.front()) + " on)";
    return false;
  }

  bool ConvertFrame(SoundReadStats& stats, std::string& error) {
    const AVFrame* frame = frame_.get();
    const int32_t channels = input_->sound.channels;
    if (frame->ch_layout.nb_channels != channels || frame->sample_rate != input_->sound.sampleRate) {
      error = input_->path + ": the audio stream changes from " + std::to_string(channels) + " channels at " +
              std::to_string(input_->sound.sampleRate) + " Hz to " + std::to_string(frame->ch_layout.nb_channels) +
              " at " + std::to_string(frame->sample_rate) + " Hz";
      return false;
    }
    if (!converter_) {
      converter_ = OpenResampler(&frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate);
      if (!converter_) {
        error = input_->path + ": cannot convert the sound to 16 bits";
        return false;
      }
    }
    if (IsFloatSampleFormat(frame->format)) stats.clippedSamples += CountBeyondFullScale(frame);
    block_.resize(static_cast<size_t>(frame->nb_samples) * channels);
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(block_.data())};
    const int converted = swr_convert(converter_.get(), planes, frame->nb_samples,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
      error = input_->path + ": cannot convert the sound to 16 bits";
      return false;
    }
    block_.resize(static_cast<size_t>(converted) * channels);
    Place(frame->best_effort_timestamp, converted, stats);
    return true;
  }

  // Where the new block goes on the edit's clock.
  void Place(int64_t pts, int64_t length, SoundReadStats& stats) {
    int64_t start = nextExpected_;
    int64_t stamped = 0;
    if (pts != AV_NOPTS_VALUE && EditSampleAt(pts, stamped)) {
      const int64_t slack = static_cast<int64_t>(kTimestampSlackSeconds * input_->sound.sampleRate);
      if (!placed_) {
        start = stamped;
        if (start > position_) stats.silenceBeforeSound += start - position_;
      } else if (stamped - nextExpected_ > slack) {
        stats.gapSamples += stamped - nextExpected_;
        start = stamped;
      } else if (nextExpected_ - stamped > slack) {
        stats.overlapSamples += nextExpected_ - stamped;
        start = stamped;
      }
    }
    placed_ = true;
    blockStart_ = start;
    blockUsed_ = 0;
    nextExpected_ = start + length;
  }

  const MediaInput* input_ = nullptr;
  StreamDecoder source_;
  Resampler converter_;
  FramePtr frame_{av_frame_alloc()};
  bool placed_ = false;
  std::vector<int16_t> block_;  // the latest decoded block, interleaved
  int64_t blockStart_ = 0;      // edit sample of its first sample
  int64_t blockUsed_ = 0;       // samples per channel of it given out or skipped
  int64_t nextExpected_ = 0;    // where the next block starts if the stream runs on
  int64_t position_ = 0;        // the next edit sample Read writes
  int64_t damagedRun_ = 0;      // samples per channel of damage since the last block that decoded
};

}  // namespace

std::unique_ptr<SoundSource> OpenContainerSoundSource(const MediaInput& input, int64_t first,
                                                      std::string& error) {
  std::unique_ptr<ContainerSoundSource> source(new ContainerSoundSource);
  if (!source->Open(input, first, error)) return nullptr;
  return source;
}
