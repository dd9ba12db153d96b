#include "renderer/measure_reading.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "measure/onsets.h"
#include "media/edit_sound.h"
#include "media/mono_resampler.h"
#include "media/video_frames.h"

namespace {

// Pictures are scaled down by area before their mean is taken: the mean stays, and
// the scaling costs next to nothing.
constexpr int32_t kBrightnessWidth = 64;
constexpr int32_t kBrightnessHeight = 36;
constexpr int64_t kChunk = 16384;  // samples per channel read at a time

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
double PresentationTime(const MediaInput& input, const VideoPicture& picture) {
  if (input.gridSource != GridSource::VideoStream) return picture.seconds;
  const double gridTime = static_cast<double>(picture.gridFrame) * input.grid.videoScale / input.grid.videoRate;
  const double frameSeconds = static_cast<double>(input.grid.videoScale) / input.grid.videoRate;
  return std::fabs(gridTime - picture.seconds) < frameSeconds / 4 ? gridTime : picture.seconds;
}

}  // namespace

bool ReadFrameBrightness(const MediaInput& input, std::vector<FrameBrightness>& frames,
                         const ProgressCall& progress, std::string& error) {
  VideoFrameReader reader;
  if (!reader.Open(input, PictureFormat::Gray8, kBrightnessWidth, kBrightnessHeight, error)) return false;
  VideoPicture picture;
  int more;
  while ((more = reader.Next(picture, error)) == 1) {
    int64_t sum = 0;
    for (int32_t row = 0; row < picture.height; ++row) {
      const uint8_t* line = picture.pixels + static_cast<ptrdiff_t>(row) * picture.stride;
      for (int32_t column = 0; column < picture.width; ++column) sum += line[column];
    }
    const double pixels = static_cast<double>(picture.width) * picture.height;
    frames.push_back({PresentationTime(input, picture), static_cast<double>(sum) / (255.0 * pixels)});
    if (progress && frames.size() % 64 == 0 && input.videoFrames > 0) {
      progress(static_cast<double>(frames.size()) / static_cast<double>(input.videoFrames));
    }
  }
  return more == 0;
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
