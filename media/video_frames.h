#pragma once
// A video's decoded pictures, one at a time in presentation order, each with its
// time on the edit's clock (0 at the first video frame) and the edit frame it shows.
// Pictures are converted (libswscale) to the format and size asked for, so a caller
// that wants brightness can ask for small gray pictures and decode no more than that.
// Memory stays the same whatever the length.

#include <cstdint>
#include <memory>
#include <string>

#include "media/media_input.h"

enum class PictureFormat {
  Gray8,  // one byte per pixel: luma, full range 0..255
  Rgb24,  // three bytes per pixel: red, green, blue
};

struct VideoPicture {
  double seconds = 0;          // its time less the first frame's, in seconds: 0 for the first
  int64_t gridFrame = 0;       // the edit frame nearest to that time
  int32_t width = 0;           // pixels of the converted picture
  int32_t height = 0;
  const uint8_t* pixels = nullptr;  // row by row, `stride` bytes apart; owned by the
  int32_t stride = 0;               // reader, valid until its next call
};

class VideoFrameReader {
 public:
  VideoFrameReader();
  ~VideoFrameReader();
  VideoFrameReader(const VideoFrameReader&) = delete;
  VideoFrameReader& operator=(const VideoFrameReader&) = delete;

  // Opens the input's video stream. width and height: the size of the converted
  // pictures; 0 keeps the video's own. The input must be a video and outlive the
  // reader. False with a one-line error on failure.
  bool Open(const MediaInput& input, PictureFormat format, int32_t width, int32_t height,
            std::string& error);
  // The next picture: 1 when there is one, 0 after the last, -1 with error set.
  int Next(VideoPicture& picture, std::string& error);
  // Moves so that the next picture is the first one shown at or after edit frame
  // `frame` (a seek to the key frame before it, then decoding forward).
  bool SeekToFrame(int64_t frame, std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
