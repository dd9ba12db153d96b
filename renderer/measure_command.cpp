#include "renderer/measure_command.h"

#include <cmath>
#include <cstdio>

#include "host/tracks.h"
#include "measure/format.h"
#include "plugin/get_filter_table.h"
#include "renderer/measure_plot.h"
#include "renderer/measure_reading.h"
#include "renderer/progress_line.h"
#include "renderer/report.h"

const char kMeasureUsage[] =
    "usage: brisdale measure CLIP [options] [--apply OUTPUT [render options]]\n"
    "Finds how much later CLIP's sound comes than its picture, and the 音ずれ value that\n"
    "puts it back.\n"
    "  (no --reference)      CLIP records a sync-test pattern: flashes in the picture,\n"
    "                        a beep for each flash\n"
    "  --reference REF       REF's sound (a sound file or a video's) is in sync with\n"
    "                        CLIP's picture: compare CLIP's sound with it\n"
    "  --search-ms N         look at lags up to N ms either way (default 2000, at most 10000)\n"
    "  --audio-stream N      CLIP's audio stream, numbered as the container numbers streams\n"
    "  --json                one JSON object on standard output, nothing else there\n"
    "  --plot FILE.png       draw what was found\n"
    "  --quiet               no progress on the terminal\n"
    "  --apply OUTPUT        then render CLIP into OUTPUT with that 音ずれ value, as\n"
    "                        `brisdale render CLIP OUTPUT --offset-ms N` would; render\n"
    "                        options (brisdale render --help) follow OUTPUT, but for\n"
    "                        --plot, --json and --quiet, which are measure's\n"
    "Exit status: 0 found; 1 no answer, or a file that cannot be read; 2 a command line\n"
    "that cannot be used.\n";

namespace {

constexpr int32_t kLongestSearchMs = 10000;

// The render that --apply asks for, checked for form: CLIP into OUTPUT as renderArgs
// say, the same audio stream, quiet when measure is.
bool ParseApplyOptions(const std::vector<std::string>& renderArgs, MeasureOptions& options, std::string& error) {
  std::vector<std::string> args = {options.clip, options.applyPath};
  args.insert(args.end(), renderArgs.begin(), renderArgs.end());
  for (const std::string& arg : renderArgs) {
    if (arg == "--offset-ms" || arg == "--dry-run") {
      error = "--apply: " + arg + " is not a render option here (" +
              (arg == "--offset-ms" ? "the offset is what measure finds)" : "measure says what it did)");
      return false;
    }
  }
  RenderOptions& render = options.render;
  if (!ParseRenderOptions(args, render, error)) {
    error = "--apply: " + error;
    return false;
  }
  render.audioStream = options.audioStream;
  render.quiet = options.quiet || options.json;
  return true;
}

}  // namespace

bool ParseMeasureOptions(const std::vector<std::string>& args, MeasureOptions& options,
                         std::string& error) {
  std::vector<std::string> renderArgs;  // what follows --apply OUTPUT that measure does not take
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takesValue = arg == "--reference" || arg == "--plot" || arg == "--apply" ||
                            arg == "--search-ms" || arg == "--audio-stream";
    if (takesValue && i + 1 == args.size()) {
      error = arg + " needs a value";
      return false;
    }
    const std::string value = takesValue ? args[++i] : std::string();
    int32_t number = 0;
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--reference") {
      options.reference = value;
    } else if (arg == "--plot") {
      if (!IsPngFileName(value)) {
        error = "--plot: '" + value + "' is not a .png file name";
        return false;
      }
      options.plotPath = value;
    } else if (arg == "--apply") {
      options.applyPath = value;
    } else if (arg == "--search-ms") {
      if (!ParseInt32(value, number) || number < 1 || number > kLongestSearchMs) {
        error = "--search-ms: '" + value + "' is not a whole number of milliseconds from 1 to " +
                std::to_string(kLongestSearchMs);
        return false;
      }
      options.searchMs = number;
    } else if (arg == "--audio-stream") {
      if (!ParseInt32(value, number) || number < 0) {
        error = "--audio-stream: '" + value + "' is not a stream number";
        return false;
      }
      options.audioStream = number;
    } else if (!options.applyPath.empty()) {
      // What measure does not know, after --apply OUTPUT, is for the render.
      renderArgs.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else if (options.clip.empty()) {
      options.clip = arg;
    } else {
      error = "measure takes one CLIP; '" + arg + "' is one too many";
      return false;
    }
  }
  if (options.clip.empty()) {
    error = "measure needs CLIP";
    return false;
  }
  for (const std::string& other : {options.clip, options.reference, options.applyPath}) {
    if (!options.plotPath.empty() && options.plotPath == other) {
      error = "--plot: '" + options.plotPath + "' would overwrite a file measure reads or writes";
      return false;
    }
  }
  return options.applyPath.empty() || ParseApplyOptions(renderArgs, options, error);
}

namespace {

// The measurement's stages on the progress line.
class MeasureProgress {
 public:
  explicit MeasureProgress(bool wanted) : line_(wanted) {}
  ProgressCall Stage(const std::string& what) {
    return [this, what](double done) { line_.Show("measuring " + what, done); };
  }
  void Clear() { line_.Clear(); }

 private:
  ProgressLine line_;
};

MeasureStatus OpenInput(const std::string& path, int audioStream, MediaInput& input, std::string& error) {
  InputRequest request;
  request.path = path;
  request.audioStream = audioStream;
  switch (OpenMediaInput(request, input, error)) {
    case MediaStatus::Ok:
      return MeasureStatus::Found;
    case MediaStatus::BadRequest:
      return MeasureStatus::BadCommandLine;
    case MediaStatus::Failed:
      break;
  }
  return MeasureStatus::Failed;
}

MeasureStatus MeasureFlashBeep(const MeasureOptions& options, MeasureResult& result, MeasureProgress& progress,
                               std::string& error) {
  const MediaInput& clip = result.clip;
  if (clip.kind != InputKind::Video) {
    result.failure = "no flashes: " + clip.path + " is a sound file, without a picture (--reference REF " +
                     "compares its sound with another's)";
    return MeasureStatus::NoAnswer;
  }
  if (!ReadFrameBrightness(clip, result.frames, progress.Stage("the picture"), error)) return MeasureStatus::Failed;
  result.flashes = FindFlashes(result.frames);
  if (result.flashes.flashTimes.empty()) {
    result.failure = "no flashes: no frame of " + clip.path + " stands well above the picture's own brightness (" +
                     FormatValue("%.2f", result.flashes.level) + ", the brightest " + FormatValue("%.2f", result.flashes.peak) +
                     ", of 1)";
    return MeasureStatus::NoAnswer;
  }
  if (!FindSoundOnsets(clip, result.onsets, progress.Stage("the sound"), error)) return MeasureStatus::Failed;
  const double soundSeconds = static_cast<double>(clip.editLength) / clip.sound.sampleRate;
  result.alignment = AlignFlashesAndBeeps(result.flashes.flashTimes, result.onsets, soundSeconds,
                                          options.searchMs / 1000.0);
  const FlashBeepAlignment& alignment = result.alignment;
  if (!alignment.found) {
    result.failure = alignment.failure;
    return MeasureStatus::NoAnswer;
  }
  Measurement& measurement = result.measurement;
  measurement.lagSeconds = alignment.lag;
  measurement.confidence = alignment.confidence;
  measurement.events = static_cast<int32_t>(alignment.pairs.size());
  measurement.basis = std::to_string(alignment.pairs.size()) + " of " + std::to_string(alignment.expected) +
                      " flashes have their beep at this lag, and their own lags spread " +
                      FormatValue("%.2f ms", alignment.spread * 1000) + " (standard deviation)";
  if (alignment.period > 0) {
    measurement.notes.push_back("the flashes come every " + FormatValue("%.1f ms", alignment.period * 1000) +
                                ": lags a whole period apart fit alike, and this is the smallest");
  }
  return MeasureStatus::Found;
}

MeasureStatus MeasureAgainstReference(const MeasureOptions& options, MeasureResult& result,
                                      MeasureProgress& progress, std::string& error) {
  const MeasureStatus opened = OpenInput(options.reference, -1, result.reference, error);
  if (opened != MeasureStatus::Found) return opened;
  const int32_t rate = result.clip.sound.sampleRate;
  const int64_t search = static_cast<int64_t>(options.searchMs) * rate / 1000;
  if (!CorrelateSounds(result.clip, result.reference, search, result.peak, progress.Stage("the two sounds"), error)) {
    return MeasureStatus::Failed;
  }
  const CorrelationPeak& peak = result.peak;
  if (!peak.found) {
    result.failure = peak.failure;
    return MeasureStatus::NoAnswer;
  }
  Measurement& measurement = result.measurement;
  measurement.lagSeconds = peak.lag / rate;
  measurement.confidence = peak.confidence;
  measurement.basis = "the correlation peak stands " + FormatValue("%.1f", peak.prominence) +
                      " times as high as any other within ±" + std::to_string(options.searchMs) +
                      " ms; the two sounds are alike there to " + FormatValue("%.2f", std::fabs(peak.coefficient));
  if (peak.inverted) measurement.notes.push_back("the clip's sound is the reference's upside down");
  return MeasureStatus::Found;
}

}  // namespace

MeasureStatus RunMeasure(const MeasureOptions& options, MeasureResult& result, std::string& error) {
  Measurement& measurement = result.measurement;
  measurement.method = options.reference.empty() ? MeasureMethod::FlashBeep : MeasureMethod::Reference;
  measurement.sliderReachMs = GetFilterTable()->trackMaximums[TRACK_OFFSET_MS];
  MeasureStatus status = OpenInput(options.clip, options.audioStream, result.clip, error);
  if (status != MeasureStatus::Found) return status;
  measurement.sampleRate = result.clip.sound.sampleRate;
  MeasureProgress progress(!options.quiet);
  status = measurement.method == MeasureMethod::FlashBeep ? MeasureFlashBeep(options, result, progress, error)
                                                          : MeasureAgainstReference(options, result, progress, error);
  progress.Clear();
  if (status != MeasureStatus::Found) return status;
  if (!options.plotPath.empty() && !WriteMeasurePlot(options.plotPath, result, error)) return MeasureStatus::Failed;
  return MeasureStatus::Found;
}

namespace {

// Renders CLIP with the offset found, as `brisdale render` would.
int Apply(const MeasureOptions& options, const MeasureResult& result) {
  const SliderSetting setting =
      SliderSettingFor(result.measurement.lagSeconds * 1000, result.measurement.sliderReachMs);
  if (!setting.fits) {
    return ExitWithError(1, "--apply: nothing rendered: the lag is beyond the 音ずれ slider's reach");
  }
  RenderOptions render = options.render;
  render.offsetMs = setting.offsetMs;
  return RenderAndReport(render, "--apply: ");
}

}  // namespace

int MeasureCommand(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kMeasureUsage, stdout);
    return 0;
  }
  MeasureOptions options;
  std::string error;
  if (!ParseMeasureOptions(args, options, error)) return ExitWithError(2, error + " (brisdale measure --help for usage)");
  MeasureResult result;
  const MeasureStatus status = RunMeasure(options, result, error);
  switch (status) {
    case MeasureStatus::BadCommandLine:
      return ExitWithError(2, error);
    case MeasureStatus::Failed:
      return ExitWithError(1, error);
    case MeasureStatus::NoAnswer:
      if (options.json) std::fputs(FailureJson(result.measurement.method, result.failure).c_str(), stdout);
      return ExitWithError(1, result.failure);
    case MeasureStatus::Found:
      break;
  }
  if (options.json) {
    std::fputs(MeasurementJson(result.measurement).c_str(), stdout);
  } else {
    std::fputs(MeasurementText(result.measurement, options.clip).c_str(), stdout);
    if (!options.plotPath.empty()) std::printf("  picture     %s\n", options.plotPath.c_str());
  }
  std::fflush(stdout);
  return options.applyPath.empty() ? 0 : Apply(options, result);
}
