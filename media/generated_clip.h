#pragma once
// A new video file made from generated pictures and sound, through FFmpeg's encoders
// and muxers: for the demo's sync-test clip and for the tests' clips. The picture's
// first frame and the sound's first sample both lie at time 0; an encoder's priming
// samples come before it, and the container says to skip them.

#include <cstdint>
#include <functional>
#include <string>

struct GeneratedClip {
  std::string path;          // the container follows the extension: .mkv, .mp4, .mov
  std::string videoEncoder;  // FFmpeg's encoder name: "ffv1", "libx264", "mpeg4"
  std::string audioEncoder;  // "flac", "pcm_s16le", "aac"
  int32_t videoRate = 30000; // frames per second = videoRate / videoScale
  int32_t videoScale = 1001;
  int32_t width = 320;       // pixels, even
  int32_t height = 180;
  int64_t frameCount = 0;
  int32_t sampleRate = 48000;
  int32_t channels = 2;      // every channel gets the same sound
  int64_t soundLength = 0;   // samples per channel
  // Writes frame `frame`'s luma (0..255, `height` rows `stride` bytes apart); the
  // picture has no colour.
  std::function<void(int64_t frame, uint8_t* luma, int32_t stride)> drawPicture;
  // The same bytes on every run and machine with the same FFmpeg and encoders: one
  // encoder thread, and no encoder names, versions or times in the container.
  bool reproducible = false;
  // Writes samples first .. first + count - 1 of the sound (full scale 1) at out.
  std::function<void(int64_t first, int32_t count, float* out)> makeSound;
};

// Writes the clip under a temporary name and renames it into place. False with a
// one-line error on failure, leaving nothing behind.
bool WriteGeneratedClip(const GeneratedClip& clip, std::string& error);
