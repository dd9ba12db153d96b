// Sound files through libsndfile. The edit's sample k is the file's sample k.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/sound_source.h"

namespace {

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<SoundFileCursor*>(user)->bytes.size); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  SoundFileCursor& cursor = *static_cast<SoundFileCursor*>(user);
  const sf_count_t base = whence == SEEK_CUR   ? cursor.position
                          : whence == SEEK_END ? static_cast<sf_count_t>(cursor.bytes.size)
                                               : 0;
  // The offset comes from the file's own fields: refuse what would overflow or lie before the start.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  cursor.position = base + offset;
  return cursor.position;
}

sf_count_t MemoryRead(void* to, sf_count_t count, void* user) {
  SoundFileCursor& cursor = *static_cast<SoundFileCursor*>(user);
  const sf_count_t left = static_cast<sf_count_t>(cursor.bytes.size) - cursor.position;
  const sf_count_t taken = std::max<sf_count_t>(0, std::min(count, left));
  if (taken > 0) std::memcpy(to, cursor.bytes.data + cursor.position, static_cast<size_t>(taken));
  cursor.position += taken;
  return taken;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<SoundFileCursor*>(user)->position; }

class SoundFileSource : public SoundSource {
 public:
  SoundFileSource(int32_t channels, bool floatingPoint) : channels_(channels), floatingPoint_(floatingPoint) {}
  ~SoundFileSource() override {
    if (file_ != nullptr) sf_close(file_);
  }

  // Opens the input; the cursor a memory input is read through lives as long as the source.
  SNDFILE* Open(const MediaInput& input, SF_INFO& info) {
    file_ = OpenSoundFileReading(input.path, input.bytes, cursor_, info);
    return file_;
  }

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

  SoundFileCursor cursor_;
  SNDFILE* file_ = nullptr;
  int32_t channels_;
  bool floatingPoint_;
  std::vector<float> chunk_;
};

}  // namespace

SNDFILE* OpenSoundFileReading(const std::string& path, const InputBytes& bytes, SoundFileCursor& cursor,
                              SF_INFO& info) {
  if (bytes.data == nullptr) return sf_open(path.c_str(), SFM_READ, &info);
  static SF_VIRTUAL_IO memoryIo = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  cursor = SoundFileCursor{bytes, 0};
  return sf_open_virtual(&memoryIo, SFM_READ, &info, &cursor);
}

std::unique_ptr<SoundSource> OpenSoundFileSource(const MediaInput& input, int64_t first,
                                                 std::string& error) {
  // Floating-point and lossy sources (Vorbis, Opus, MP3) are read as floats, so that
  // full scale and clamping are the same for every one.
  const bool readFloats = input.sound.floatingPoint || input.sound.bitsPerSample == 0;
  std::unique_ptr<SoundFileSource> source(new SoundFileSource(input.sound.channels, readFloats));
  SF_INFO info = {};
  SNDFILE* file = source->Open(input, info);
  if (file == nullptr) {
    error = input.path + ": cannot open the sound file again (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  if (info.channels != input.sound.channels) {
    error = input.path + ": the sound file changed since it was opened (" + std::to_string(info.channels) +
            " channels, not " + std::to_string(input.sound.channels) + ")";
    return nullptr;
  }
  if (first > 0 && sf_seek(file, first, SEEK_SET) != first) {
    error = input.path + ": cannot seek to sample " + std::to_string(first) + " (" + sf_strerror(file) + ")";
    return nullptr;
  }
  return source;
}
