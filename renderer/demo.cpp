#include "renderer/demo.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/tracks.h"
#include "measure/sync_test_pattern.h"
#include "media/generated_clip.h"
#include "media/pending_file.h"
#include "renderer/measure_command.h"
#include "renderer/measure_plot.h"
#include "renderer/options.h"
#include "renderer/pattern_clip.h"
#include "renderer/render.h"

const char kDemoUsage[] =
    "usage: brisdale demo [OUTDIR] [--overwrite]\n"
    "Makes a sync-test clip whose sound comes 120 ms late, measures the lag, renders the\n"
    "clip through the plug-in with the 音ずれ value found, and measures the result.\n"
    "Writes demo-input.mp4, demo-output.mp4 and demo.png into OUTDIR (default demo-out,\n"
    "made if missing). A rerun replaces what an earlier demo wrote there; other files of\n"
    "those names are left alone unless\n"
    "  -y, --overwrite       replace them too\n";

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
  options.overwrite = true;  // the demo's own files, checked before it began
  return RunRender(options, report, error) == RenderStatus::Done;
}

bool MakeDirectory(const std::string& path, std::string& error) {
  std::error_code failure;
  std::filesystem::create_directories(path, failure);
  if (failure) {
    error = path + ": cannot make the directory (" + failure.message() + ")";
    return false;
  }
  if (!std::filesystem::is_directory(path)) {
    error = path + ": exists and is not a directory";
    return false;
  }
  return true;
}

std::string Join(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).string();
}

// ---- The record of the files the demo wrote -----------------------------------------------

constexpr char kRecordName[] = ".brisdale-demo";

// A file as the demo left it: its inode, size and time of change; empty when missing.
std::string StampOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "";
  return std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
         std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

// Name to stamp, as the last demo in the folder recorded them.
std::map<std::string, std::string> ReadRecord(const std::string& directory) {
  std::map<std::string, std::string> record;
  std::ifstream file(Join(directory, kRecordName));
  std::string name, stamp;
  while (file >> name && std::getline(file >> std::ws, stamp)) record[name] = stamp;
  return record;
}

bool WriteRecord(const std::string& directory, const std::vector<std::string>& names, std::string& error) {
  const std::string path = Join(directory, kRecordName);
  std::ofstream file(path, std::ios::trunc);
  for (const std::string& name : names) file << name << " " << StampOf(Join(directory, name)) << "\n";
  file.close();
  if (!file) error = path + ": cannot write the demo's record";
  return static_cast<bool>(file);
}

// Every file the demo is about to write may be: missing, as an earlier demo left it,
// or allowed by `overwrite` (and writable).
bool CheckDemoFiles(const std::string& directory, const std::vector<std::string>& names, bool overwrite,
                    std::string& error) {
  const std::map<std::string, std::string> record = ReadRecord(directory);
  for (const std::string& name : names) {
    const std::string path = Join(directory, name);
    const std::string stamp = StampOf(path);
    const auto recorded = record.find(name);
    const bool demos = !stamp.empty() && recorded != record.end() && recorded->second == stamp;
    if (!CheckOutputPath(path, overwrite || demos, error)) return false;
  }
  return true;
}

}  // namespace

bool RunDemo(const std::string& outputDirectory, bool overwrite, std::string& error) {
  const std::vector<std::string> names = {"demo-input.mp4", "demo-output.mp4", "demo.png"};
  if (!MakeDirectory(outputDirectory, error) || !CheckDemoFiles(outputDirectory, names, overwrite, error)) {
    return false;
  }
  const std::string input = Join(outputDirectory, names[0]);
  const std::string output = Join(outputDirectory, names[1]);
  const std::string picture = Join(outputDirectory, names[2]);

  const SyncTestPattern pattern = DemoPattern();
  MeasureResult before, after;
  RenderReport render;
  if (!WriteDemoClip(input, pattern, error) || !Measure(input, before, error)) return false;
  const Measurement& found = before.measurement;
  const int32_t offsetMs = SliderSettingFor(found.lagSeconds * 1000, found.sliderReachMs).offsetMs;
  if (!RenderDemo(input, output, picture, offsetMs, render, error) || !Measure(output, after, error) ||
      !AddMeasurePlotAbove(picture, before, error) || !WriteRecord(outputDirectory, names, error)) {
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
