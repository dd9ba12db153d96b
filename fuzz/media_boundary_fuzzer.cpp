// Opens the fuzz input as a media input, from memory, and reads it as `brisdale render`
// and `brisdale measure` do, over a few frames: the frame grid, the edit's sound as the
// host serves it to the plug-in (from the start and from further on), the pictures'
// brightness, the sound's onsets and a stretch of it for a picture.
//
// Whatever the bytes, the media layer must either refuse them with a message or give
// an input whose numbers hold together and whose readers give what they promise. It
// aborts where they do not; AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer catch the rest. The libraries themselves are not instrumented: their
// faults show only where they reach the media layer's own memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/edit_sound.h"
#include "media/media_input.h"
#include "media/video_frames.h"
#include "renderer/measure_reading.h"
#include "renderer/sound_window.h"

namespace {

// What one input may cost: a render of a few frames, a few pictures, a few seconds'
// worth of sound at most. A crafted header can make one frame last hours; the reads
// stop at these bounds rather than decode silence for as long.
constexpr int64_t kFramesRendered = 8;
constexpr int64_t kLargestFrameSamples = 1 << 16;
constexpr int64_t kLargestOnsetEdit = 1 << 18;  // samples per channel: FindSoundOnsets reads the whole edit
constexpr int32_t kStretchRate = 48000;  // a clip's usual rate, to which measure resamples a reference

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "media boundary fuzzer: %s\n", what.c_str());
  std::abort();
}

// The numbers of an opened input hold together.
void CheckInput(const MediaInput& input) {
  if (input.sound.channels < 1 || input.sound.channels > 2) Fail("channels " + std::to_string(input.sound.channels));
  if (input.sound.sampleRate <= 0) Fail("sample rate " + std::to_string(input.sound.sampleRate));
  if (input.grid.videoRate <= 0 || input.grid.videoScale <= 0 || input.grid.frameCount < 1) {
    Fail("frame grid " + std::to_string(input.grid.videoRate) + "/" + std::to_string(input.grid.videoScale) + ", " +
         std::to_string(input.grid.frameCount) + " frames");
  }
  // A video's frames may all be shorter than one sample (the render refuses such an
  // edit itself); a sound file's edit is its sound, never empty.
  if (input.editLength < 0 || (input.kind == InputKind::SoundFile && input.editLength == 0)) {
    Fail("edit length " + std::to_string(input.editLength));
  }
  if (input.kind == InputKind::Video &&
      input.editLength != GridFrameStart(input.grid, input.sound.sampleRate, input.grid.frameCount)) {
    Fail("a video's edit is not its frames");
  }
}

// The first frames as the render serves them to the plug-in: each frame's samples
// through the sound window, what lies behind let go of. The window must serve each
// frame whole, or fault with a reason.
void RenderFirstFrames(const MediaInput& input) {
  if (input.editLength == 0) return;  // no frame holds a sample: the render refuses the edit
  EditSoundReader reader;
  std::string error;
  if (!reader.Open(input, 0, error)) return;
  SoundWindow window(reader, input.sound.channels, 0);
  std::vector<int16_t> frame;
  const int64_t frames = std::min<int64_t>(kFramesRendered, input.grid.frameCount);
  for (int64_t k = 0; k < frames && !window.faulted(); ++k) {
    // A sound file's last frame may be short: the edit ends with its sound. Frames
    // shorter than a sample hold none, and may start at the edit's end.
    const int64_t first = GridFrameStart(input.grid, input.sound.sampleRate, k);
    const int64_t end = std::min(GridFrameStart(input.grid, input.sound.sampleRate, k + 1), input.editLength);
    const int64_t count = end - first;
    if (first < 0 || count < 0 || first > input.editLength ||
        (input.kind == InputKind::SoundFile && first == input.editLength)) {
      Fail("frame " + std::to_string(k) + " outside the edit");
    }
    if (count > kLargestFrameSamples) break;
    frame.assign(static_cast<size_t>(count * input.sound.channels), 0);
    window.Serve(first, static_cast<int32_t>(count), frame.data());
    window.Release(first);
  }
  if (window.faulted() && window.fault().empty()) Fail("a window fault without a reason");
}

// The edit's sound from its middle on, as a preview or a range render opens it: every
// read gives what was asked until the edit's end, then nothing.
void ReadFromTheMiddle(const MediaInput& input) {
  EditSoundReader reader;
  std::string error;
  const int64_t first = input.editLength / 2;
  if (!reader.Open(input, first, error)) return;
  std::vector<int16_t> samples(static_cast<size_t>(kLargestFrameSamples * input.sound.channels));
  const int64_t wanted = std::min(kLargestFrameSamples, input.editLength - first);
  const int64_t got = reader.Read(samples.data(), kLargestFrameSamples, error);
  if (got >= 0 && got != wanted) Fail("read " + std::to_string(got) + " samples where " + std::to_string(wanted) + " remain");
  if (got >= 0 && reader.position() != first + got) Fail("the reader's position does not follow its reads");
}

// A few pictures from a frame in the middle, as the render's picture takes them.
void SeekPictures(const MediaInput& input) {
  if (input.kind != InputKind::Video) return;
  VideoFrameReader reader;
  std::string error;
  if (!reader.Open(input, PictureFormat::Rgb24, 16, 10, error)) return;
  if (!reader.SeekToFrame(input.grid.frameCount / 2, error)) return;
  VideoPicture picture;
  for (int i = 0; i < 3 && reader.Next(picture, error) == 1; ++i) {
    if (picture.width != 16 || picture.height != 10 || picture.stride < 16 * 3) Fail("a picture not of the size asked");
  }
}

// What the measurement reads: every picture's brightness, the onsets of a short edit,
// and a stretch of sound for its picture.
void Measure(const MediaInput& input) {
  std::string error;
  if (input.kind == InputKind::Video) {
    CellSeries cells;
    ReadCellBrightness(input, cells, nullptr, error);
    if (cells.values.size() != cells.Frames() * static_cast<size_t>(cells.Cells())) {
      Fail("a cell series of " + std::to_string(cells.values.size()) + " values for " +
           std::to_string(cells.Frames()) + " frames");
    }
    for (double time : cells.times) {
      if (!std::isfinite(time)) Fail("a picture at time " + std::to_string(time));
    }
    FindFlashes(cells);
  }
  if (input.editLength <= kLargestOnsetEdit) {
    std::vector<double> onsets;
    FindSoundOnsets(input, onsets, nullptr, error);
  }
  std::vector<float> stretch;
  const int64_t count = kStretchRate / 10;
  if (ReadMonoStretch(input, kStretchRate, 0, count, stretch, error) &&
      static_cast<int64_t>(stretch.size()) != count) {
    Fail("a stretch of " + std::to_string(stretch.size()) + " samples where " + std::to_string(count) + " were asked");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty buffer would leave the request naming a file instead.
  if (size == 0) return 0;
  InputRequest request;
  request.path = "fuzz-input";
  request.bytes = {data, size};
  MediaInput input;
  std::string error;
  if (OpenMediaInput(request, input, error) != MediaStatus::Ok) {
    if (error.empty()) Fail("a refusal without a reason");
    return 0;
  }
  CheckInput(input);
  RenderFirstFrames(input);
  ReadFromTheMiddle(input);
  SeekPictures(input);
  Measure(input);
  return 0;
}
