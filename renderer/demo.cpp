#include "renderer/demo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/tracks.h"
#include "measure/sync_test_pattern.h"
#include "media/generated_clip.h"
#include "renderer/measure_command.h"
#include "renderer/measure_plot.h"
#include "renderer/options.h"
#include "renderer/pattern_clip.h"
#include "renderer/render.h"

namespace {

constexpr double kLateBy = 0.120;  // how much later than its flash each beep comes

// Ten seconds at 29.97 fps: nine flashes at irregular times, each with a beep 120 ms
// later, as a capture chain that delays the sound might deliver a sync-test pattern;
// 2.6 s of other sound between the fourth and the fifth. The first flash comes before
// the selection the render makes, so its beep is silenced there.
SyncTestPattern DemoPattern() {
  SyncTestPattern pattern;
  pattern.videoRate = 30000;
  pattern.videoScale = 1001;
  pattern.frameCount = 300;
  pattern.flashFrames = {15, 42, 61, 100, 198, 216, 240, 260, 279};
  pattern.lagSeconds = kLateBy;
  pattern.otherSound = {{3.7, 6.3}};
  return pattern;
}

bool WriteDemoClip(const std::string& path, const SyncTestPattern& pattern, std::string& error) {
  GeneratedClip clip = PatternClip(pattern, 640, 360);
  clip.path = path;
  clip.videoEncoder = "libx264";
  clip.audioEncoder = "aac";
  return WriteGeneratedClip(clip, error);
}

bool Measure(const std::string& clip, MeasureResult& result, std::string& error) {
  MeasureOptions options;
  options.clip = clip;
  options.quiet = true;
  const MeasureStatus status = RunMeasure(options, result, error);
  if (status == MeasureStatus::NoAnswer) error = clip + ": " + result.failure;
  return status == MeasureStatus::Found;
}

// The render's settings besides the offset: a selection, then one press of each
// button, the editor standing on the frame given.
constexpr int32_t kRampFrames = 3;  // the front and back sliders
constexpr int64_t kSelectionFirst = 8;
constexpr int64_t kSelectionLast = 292;
constexpr int64_t kStartPressedOn = 30;
constexpr int64_t kEndPressedOn = 285;

FramePoint Frame(int64_t frame) { return FramePoint{false, frame, 0, std::to_string(frame)}; }

bool RenderDemo(const std::string& input, const std::string& output, const std::string& picture,
                int32_t offsetMs, RenderReport& report, std::string& error) {
  RenderOptions options;
  options.input = input;
  options.output.path = output;
  options.plotPath = picture;
  options.offsetMs = offsetMs;
  options.frontFrames = kRampFrames;
  options.backFrames = kRampFrames;
  options.selectionFirst = Frame(kSelectionFirst);
  options.selectionEnd = Frame(kSelectionLast);
  options.presses = {{Button::Start, Frame(kStartPressedOn)}, {Button::End, Frame(kEndPressedOn)}};
  options.quiet = true;
  return RunRender(options, report, error) == RenderStatus::Done;
}

bool MakeDirectory(const std::string& path, std::string& error) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    error = path + ": exists and is not a directory";
    return false;
  }
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !MakeDirectory(path.substr(0, slash), error)) {
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    error = path + ": cannot make the directory (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

std::string Join(const std::string& directory, const std::string& name) {
  return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

bool RunDemo(const std::string& outputDirectory, std::string& error) {
  if (!MakeDirectory(outputDirectory, error)) return false;
  const std::string input = Join(outputDirectory, "demo-input.mp4");
  const std::string output = Join(outputDirectory, "demo-output.mp4");
  const std::string picture = Join(outputDirectory, "demo.png");

  const SyncTestPattern pattern = DemoPattern();
  MeasureResult before, after;
  RenderReport render;
  if (!WriteDemoClip(input, pattern, error) || !Measure(input, before, error)) return false;
  const Measurement& found = before.measurement;
  const int32_t offsetMs = SliderSettingFor(found.lagSeconds * 1000, found.sliderReachMs).offsetMs;
  if (!RenderDemo(input, output, picture, offsetMs, render, error) || !Measure(output, after, error) ||
      !AddMeasurePlotAbove(picture, before, error)) {
    return false;
  }

  const EdgeMarks& marks = render.marks;
  const size_t flashes = pattern.flashFrames.size();
  std::printf("brisdale demo: a sync-test clip whose sound comes %.0f ms late, measured, corrected, measured again\n",
              kLateBy * 1000);
  std::printf("  made      %s: %.0f s at %.2f fps (H.264, AAC), %zu flashes with a beep %.0f ms after each\n",
              input.c_str(), PatternFrameTime(pattern, pattern.frameCount),
              static_cast<double>(pattern.videoRate) / pattern.videoScale, flashes, kLateBy * 1000);
  std::printf("  measured  the sound comes %+.2f ms after the picture (%d of %zu flashes agree): 音ずれ %d\n",
              found.lagSeconds * 1000, found.events, flashes, offsetMs);
  std::printf("  rendered  %s with 音ずれ %d, front %d, back %d, selection %lld-%lld, start pressed on frame %lld,\n"
              "            end on frame %lld: full sound on frames %d-%d, ramps on frames %d and %d\n",
              output.c_str(), render.trackValues[TRACK_OFFSET_MS], kRampFrames, kRampFrames,
              static_cast<long long>(kSelectionFirst), static_cast<long long>(kSelectionLast),
              static_cast<long long>(kStartPressedOn), static_cast<long long>(kEndPressedOn), marks.rampIn + 1,
              marks.rampOut - 1, marks.rampIn, marks.rampOut);
  std::printf("  measured  the result: %+.2f ms (%d of %zu flashes keep their beep; the selection silences the rest)\n",
              after.measurement.lagSeconds * 1000, after.measurement.events, flashes);
  std::printf("  picture   %s\n", picture.c_str());
  return true;
}
