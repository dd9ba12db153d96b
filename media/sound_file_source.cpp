// Sound files through libsndfile. The edit's sample k is the file's sample k.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/sound_source.h"

namespace {

class SoundFileSource : public SoundSource {
 public:
  SoundFileSource(SNDFILE* file, int32_t channels, bool floatingPoint)
      : file_(file), channels_(channels), floatingPoint_(floatingPoint) {}
  ~SoundFileSource() override { sf_close(file_); }

  int64_t Read(int16_t* out, int64_t frames, SoundReadStats& stats, std::string& error) override {
    int64_t done = 0;
    while (done < frames) {
      const sf_count_t got = floatingPoint_ ? ReadFloats(out + done * channels_, frames - done, stats)
                                            : sf_readf_short(file_, out + done * channels_, frames - done);
      if (got < 0) {
        error = std::string("cannot read the sound (") + sf_strerror(file_) + ")";
        return -1;
      }
      if (got == 0) {
        stats.endedEarly = true;
        break;
      }
      done += got;
    }
    return done;
  }

 private:
  // libsndfile hands floating-point samples to sf_readf_short unscaled, or scaled to
  // the file's own peak; here full scale 1.0 is 32768, as in libsndfile's own 16-bit
  // to float conversion (x / 32768), and what lies beyond it is clamped and counted.
  sf_count_t ReadFloats(int16_t* out, sf_count_t frames, SoundReadStats& stats) {
    constexpr sf_count_t kChunkFrames = 16384;
    chunk_.resize(static_cast<size_t>(kChunkFrames) * channels_);
    const sf_count_t got = sf_readf_float(file_, chunk_.data(), std::min(kChunkFrames, frames));
    const size_t values = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * channels_;
    for (size_t i = 0; i < values; ++i) {
      double scaled = std::nearbyint(static_cast<double>(chunk_[i]) * 32768.0);
      if (std::isnan(scaled)) scaled = 0;
      if (scaled > 32767.0 || scaled < -32768.0) ++stats.clippedSamples;
      out[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, scaled)));
    }
    return got;
  }

  SNDFILE* file_;
  int32_t channels_;
  bool floatingPoint_;
  std::vector<float> chunk_;
};

}  // namespace

std::unique_ptr<SoundSource> OpenSoundFileSource(const MediaInput& input, int64_t first,
                                                 std::string& error) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(input.path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = input.path + ": cannot open the sound file again (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  if (first > 0 && sf_seek(file, first, SEEK_SET) != first) {
    error = input.path + ": cannot seek to sample " + std::to_string(first) + " (" + sf_strerror(file) + ")";
    sf_close(file);
    return nullptr;
  }
  // Floating-point and lossy sources (Vorbis, Opus, MP3) are read as floats, so that
  // full scale and clamping are the same for every one.
  const bool readFloats = input.sound.floatingPoint || input.sound.bitsPerSample == 0;
  return std::unique_ptr<SoundSource>(new SoundFileSource(file, info.channels, readFloats));
}
