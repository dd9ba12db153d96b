#include "renderer/sound_window.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader is asked for at least this many samples per channel at a time.
constexpr int64_t kReadSamples = 8192;

}  // namespace

SoundWindow::SoundWindow(EditSoundReader& reader, int32_t channels, int64_t start)
    : reader_(reader), channels_(channels), start_(start), end_(start) {}

void SoundWindow::Release(int64_t sample) {
  // What the window has not read yet it cannot let go of; the reader gives it later,
  // when a read asks for it.
  const int64_t dropped = std::min(sample, end_) - start_;
  if (dropped <= 0) return;
  head_ += dropped;
  start_ += dropped;
}

bool SoundWindow::ReadUpTo(int64_t end) {
  // Room at the back: move what is held to the front when half the buffer is let go of.
  const int64_t held = end_ - start_;
  const int64_t wanted = std::max(end - end_, kReadSamples);
  if (head_ > 0 && head_ >= held) {
    std::memmove(buffer_.data(), buffer_.data() + head_ * channels_,
                 static_cast<size_t>(held * channels_) * sizeof(int16_t));
    buffer_.resize(static_cast<size_t>(held * channels_));
    head_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + static_cast<size_t>(wanted * channels_));
  std::string error;
  const int64_t got = reader_.Read(buffer_.data() + used, wanted, error);
  if (got < 0) {
    if (fault_.empty()) fault_ = error;
    buffer_.resize(used);
    return false;
  }
  buffer_.resize(used + static_cast<size_t>(got * channels_));
  if (onIntake && got > 0) onIntake(buffer_.data() + used, got);
  end_ += got;
  return got > 0;
}

void SoundWindow::Serve(int64_t first, int32_t count, int16_t* out) {
  if (count <= 0) return;  // nothing to read, and `out` may be no buffer at all
  const size_t values = static_cast<size_t>(count) * channels_;
  if (first < start_) {
    if (fault_.empty()) {
      fault_ = "the plug-in read sound at sample " + std::to_string(first) +
               ", which the host had already let go of (its window starts at " + std::to_string(start_) + ")";
    }
    std::memset(out, 0, values * sizeof(int16_t));
    return;
  }
  while (end_ < first + count && ReadUpTo(first + count)) {
  }
  if (end_ < first + count) {
    if (fault_.empty()) {
      fault_ = "the plug-in read sound at sample " + std::to_string(first + count - 1) +
               ", past the end of the edit's sound (" + std::to_string(end_) + ")";
    }
    std::memset(out, 0, values * sizeof(int16_t));
    return;
  }
  std::memcpy(out, buffer_.data() + (head_ + first - start_) * channels_, values * sizeof(int16_t));
}
