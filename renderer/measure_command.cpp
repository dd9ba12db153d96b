/*
 * Runs `brisdale measure`: it parses the command line, checks before reading anything what could
 * fail afterwards, measures the lag by one of three methods, prints the result as text or JSON
 * and, with --apply, renders CLIP with the offset found. Control goes MeasureCommand →
 * ParseMeasureOptions → CheckBeforeMeasuring → RunMeasure → Apply. RunMeasure opens the clip and
 * hands off to MeasureFlashBeep, MeasureEvents or MeasureAgainstReference. Those three fill one
 * shared MeasureResult, whose failure text, measurement and plot data feed the messages, the JSON
 * and the picture. Each stage returns a MeasureStatus, and MeasureCommand turns it into exit
 * status 0, 1 or 2.
 */
#include "renderer/measure_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/tracks.h"
#include "measure/format.h"
#include "media/pending_file.h"
#include "measure/median.h"
#include "plugin/get_filter_table.h"
#include "renderer/measure_plot.h"
#include "renderer/measure_reading.h"
#include "renderer/render.h"
#include "renderer/progress_line.h"
#include "renderer/report.h"

// The exit statuses listed here are the ones MeasureCommand returns: BadCommandLine gives 2,
// Failed and NoAnswer give 1.
const char kMeasureUsage[] =
    "usage: brisdale measure CLIP [options] [--apply OUTPUT [render options]]\n"
    "Finds how much later CLIP's sound comes than its picture, and the 音ずれ value that\n"
    "puts it back.\n"
    "  (no --reference)      CLIP records a sync-test pattern: flashes in the picture,\n"
    "                        a beep for each flash\n"
    "  --reference REF       REF's sound (a sound file or a video's) is in sync with\n"
    "                        CLIP's picture: compare CLIP's sound with it\n"
    "  --event-frame F       the picture shows a sync mark (a clap closing, a slate, a\n"
    "                        leader's pop) at frame F (0 = the first); repeatable\n"
    "  --event-time T        the same at time T from the first frame (SS.fff, MM:SS.fff\n"
    "                        or HH:MM:SS.fff, with a decimal point); repeatable\n"
    "  --search-ms N         look at lags up to N ms either way (default 2000, 1000 for\n"
    "                        events, at most 10000)\n"
    "  --region X,Y,W,H      the flashes are in this part of the picture: its left, top,\n"
    "                        width and height as fractions of the picture (0,0.5,0.25,0.5)\n"
    "                        or in pixels (0,540,480,540); without it, anywhere\n"
    "  --audio-stream N      CLIP's audio stream, numbered as the container numbers streams\n"
    "  --json                one JSON object on standard output, nothing else there\n"
    "  --plot FILE.png       draw what was found\n"
    "  --quiet               no progress on the terminal\n"
    "  -y, --overwrite       replace an existing picture or OUTPUT (refused without it)\n"
    "  --apply OUTPUT        then render CLIP into OUTPUT with that 音ずれ value, as\n"
    "                        `brisdale render CLIP OUTPUT --offset-ms N` would; render\n"
    "                        options (brisdale render --help) follow OUTPUT, but for\n"
    "                        --plot, --json, --quiet and --overwrite, which are measure's;\n"
    "                        they are checked, with CLIP, before anything is measured\n"
    "An answer needs a confidence above 0.5: below, no lag is given and the lags that\n"
    "fit are named.\n"
    "Exit status: 0 found; 1 no answer, or a file that cannot be read; 2 a command line\n"
    "that cannot be used.\n";

namespace {

// The largest --search-ms accepted; the smallest is 1.
constexpr int32_t kLongestSearchMs = 10000;
// An event the user points at is near its sound: a second either way by default.
constexpr int32_t kEventSearchMs = 1000;

// --region X,Y,W,H: four numbers, none negative, a width and height above 0; all four
// at most 1 are fractions of the picture, and then the region lies within it.
bool ParseRegion(const std::string& text, MeasureOptions& options, std::string& error) {
  double values[4];
  char tail = 0;
  // The trailing %c makes sscanf return 5 when anything follows the fourth number, so only exactly
  // four numbers give 4: "0,0.5,0.25,0.5x" and "0,0.5,0.25" are both refused.
  const bool four = std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &values[0], &values[1], &values[2], &values[3],
                                &tail) == 4;
  // All four at most 1 means fractions, so "0,0,1,1" is the whole picture, not a one-pixel square;
  // "0,540,480,540" has a value above 1 and so is in pixels.
  bool fractions = true;
  for (double value : values) fractions = fractions && value <= 1;
  // The 1e-9 allows for rounding in sums that should be exactly 1. "0.8,0,0.3,0.5" is refused,
  // since 0.8 + 0.3 > 1. Pixel regions are checked against the picture's size later, in
  // RegionOnPicture, once the clip is open.
  if (!four || !(values[0] >= 0 && values[1] >= 0 && values[2] > 0 && values[3] > 0) ||
      (fractions && (values[0] + values[2] > 1 + 1e-9 || values[1] + values[3] > 1 + 1e-9))) {
    error = "--region: '" + text + "' is not X,Y,W,H inside the picture, as fractions of it or in pixels";
    return false;
  }
  // The values are kept as given; RegionOnPicture turns pixels into fractions.
  options.regionSet = true;
  options.regionInPixels = !fractions;
  std::copy(values, values + 4, options.regionValues);
  return true;
}

// The render that --apply asks for, checked for form: CLIP into OUTPUT as renderArgs
// say, the same audio stream, quiet when measure is.
bool ParseApplyOptions(const std::vector<std::string>& renderArgs, MeasureOptions& options, std::string& error) {
  // The render parser's positional arguments are INPUT and OUTPUT, so it sees the command line
  // `brisdale render CLIP OUTPUT ...` would have.
  std::vector<std::string> args = {options.clip, options.applyPath};
  args.insert(args.end(), renderArgs.begin(), renderArgs.end());
  // --offset-ms is refused because Apply sets the offset from the measurement. --dry-run is
  // refused because CheckBeforeMeasuring sets dryRun on its own copy.
  for (const std::string& arg : renderArgs) {
    const std::string name = IsOptionWord(arg) ? SplitOptionWord(arg).name : std::string();
    if (name == "--offset-ms" || name == "--dry-run") {
      error = "--apply: " + name + " is not a render option here (" +
              (name == "--offset-ms" ? "the offset is what measure finds)" : "measure says what it did)");
      return false;
    }
  }
  RenderOptions& render = options.render;
  if (!ParseRenderOptions(args, render, error)) {
    error = "--apply: " + error;
    return false;
  }
  // Measure's own settings win over the render's. The audio stream is the one measured. JSON
  // implies quiet so that stdout carries only the JSON object. Overwrite from either command line
  // is enough.
  render.audioStream = options.audioStream;
  render.quiet = options.quiet || options.json;
  render.overwrite = render.overwrite || options.overwrite;
  return true;
}

}  // namespace

bool ParseMeasureOptions(const std::vector<std::string>& args, MeasureOptions& options,
                         std::string& error) {
  // Filled only after --apply OUTPUT is seen; both positional words and unknown options land here.
  std::vector<std::string> renderArgs;  // what follows --apply OUTPUT that measure does not take
  std::vector<std::string> seen;
  bool searchGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A plain argument gets an empty name, so it is neither a switch nor an option that takes a
    // value, and goes to the branch below.
    const OptionWord word = IsOptionWord(arg) ? SplitOptionWord(arg) : OptionWord{};
    const std::string& name = word.name;
    const bool isSwitch = name == "--json" || name == "--quiet" || name == "--overwrite";
    const bool takesValue = name == "--reference" || name == "--plot" || name == "--apply" ||
                            name == "--search-ms" || name == "--audio-stream" || name == "--event-frame" ||
                            name == "--event-time" || name == "--region";
    // The events add up; every other option is given once.
    const bool repeatable = name == "--event-frame" || name == "--event-time";
    // Measure's own options are still recognised after --apply. In `CLIP --apply OUT --plot p.png
    // X`, --plot is measure's and X goes to the render.
    if (!isSwitch && !takesValue) {
      if (!options.applyPath.empty()) {
        // What measure does not know, after --apply OUTPUT, is for the render.
        renderArgs.push_back(arg);
      } else if (IsOptionWord(arg)) {
        error = "unknown option " + name;
        return false;
      } else if (options.clip.empty()) {
        options.clip = arg;
      } else {
        error = "measure takes one CLIP; '" + arg + "' is one too many";
        return false;
      }
      continue;
    }
    // A second use of any option but the two event options is an error from NoteOnce.
    if (!repeatable && !NoteOnce(name, seen, error)) return false;
    if (isSwitch && word.hasValue) {
      error = name + " takes no value";
      return false;
    }
    std::string value;
    // Only options that take a value reach this; a missing value fails here with TakeOptionValue's
    // error.
    if (takesValue && !TakeOptionValue(word, args, i, value, error)) return false;
    int32_t number = 0;
    if (name == "--json") {
      options.json = true;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--overwrite") {
      options.overwrite = true;
    } else if (name == "--reference") {
      options.reference = value;
    } else if (name == "--plot") {
      if (!IsPngFileName(value)) {
        error = "--plot: '" + value + "' is not a .png file name";
        return false;
      }
      options.plotPath = value;
    } else if (name == "--apply") {
      options.applyPath = value;
    } else if (name == "--search-ms") {
      if (!ParseInt32(value, number) || number < 1 || number > kLongestSearchMs) {
        error = "--search-ms: '" + value + "' is not a whole number of milliseconds from 1 to " +
                std::to_string(kLongestSearchMs);
        return false;
      }
      options.searchMs = number;
      searchGiven = true;
    } else if (name == "--event-frame") {
      if (!ParseInt32(value, number) || number < 0) {
        error = "--event-frame: '" + value + "' is not a frame number (0 is the first)";
        return false;
      }
      options.eventFrames.push_back(number);
    } else if (name == "--event-time") {
      FramePoint point;
      // A time point parsed with a frame part (frameInSecond 0 or more) is refused; only plain
      // times from the first frame are taken.
      if (!ParseTimePoint(value, point) || point.frameInSecond >= 0) {
        error = "--event-time: '" + value + "' is not a time from the first frame (SS.fff, MM:SS.fff, HH:MM:SS.fff)";
        return false;
      }
      options.eventNanoseconds.push_back(point.nanoseconds);
    } else if (name == "--region") {
      if (!ParseRegion(value, options, error)) return false;
    } else if (name == "--audio-stream") {
      if (!ParseInt32(value, number) || number < 0) {
        error = "--audio-stream: '" + value + "' is not a stream number";
        return false;
      }
      options.audioStream = number;
    }
  }
  // The cross-option checks below run after the loop, so they see every option whatever its
  // position.
  if (options.clip.empty()) {
    error = "measure needs CLIP";
    return false;
  }
  const bool events = !options.eventFrames.empty() || !options.eventNanoseconds.empty();
  if (events && !options.reference.empty()) {
    error = "--event-frame and --event-time point at the picture; --reference compares sounds: use one or the other";
    return false;
  }
  // Events default to a search of 1000 ms instead of the 2000 default, unless --search-ms was
  // given.
  if (events && !searchGiven) options.searchMs = kEventSearchMs;
  if (options.regionSet && !options.reference.empty()) {
    error = "--region: the flashes' region means nothing with --reference, which compares sounds";
    return false;
  }
  // plotPath is not empty here, so an unset reference or OUTPUT (an empty string) never matches
  // it.
  for (const std::string& other : {options.clip, options.reference, options.applyPath}) {
    if (!options.plotPath.empty() && options.plotPath == other) {
      error = "--plot: '" + options.plotPath + "' would overwrite a file measure reads or writes";
      return false;
    }
  }
  // The render options are parsed last, once clip, applyPath, audioStream, quiet, json and
  // overwrite are all final, because ParseApplyOptions copies them.
  return options.applyPath.empty() || ParseApplyOptions(renderArgs, options, error);
}

namespace {

// The measurement's stages on the progress line.
class MeasureProgress {
 public:
  // A progress line is shown only when wanted; RunMeasure passes !quiet.
  explicit MeasureProgress(bool wanted) : line_(wanted) {}
  ProgressCall Stage(const std::string& what) {
    // The callback captures this, so the MeasureProgress must outlive every stage that reports
    // through it; RunMeasure keeps it for the whole measurement.
    return [this, what](double done) { line_.Show("measuring " + what, done); };
  }
  void Clear() { line_.Clear(); }

 private:
  ProgressLine line_;
};

// Found here only means the file opened. BadRequest becomes BadCommandLine, so a request the
// library refuses exits with status 2 rather than 1.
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

// A few of the times, for a message: "0.50, 1.30, 1.90 s" or "0.50, 1.30, ... 9.00 s".
std::string Where(const std::vector<double>& times) {
  std::string text;
  // Up to six times are all shown. With seven or more, the first four, "..." and the last are
  // shown, e.g. "0.50, 1.30, 1.90, 2.40, ... 9.00 s".
  const size_t shown = times.size() <= 6 ? times.size() : 4;
  for (size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + FormatValue("%.2f", times[i]);
  if (shown < times.size()) text += ", ... " + FormatValue("%.2f", times.back());
  return text + " s";
}

// What was found, and what may help, after a flash-beep or event measurement that
// gave no answer. soundRead: whether the sound's onsets were looked for.
std::string FoundAndHelp(const MeasureResult& result, bool events, bool soundRead = true) {
  // For an event measurement these are the event times, because MeasureEvents stores them in
  // flashes.flashTimes.
  const std::vector<double>& marks = result.flashes.flashTimes;
  std::string text = "; found " + std::to_string(marks.size()) + (events ? " events" : " flashes") +
                     (marks.empty() ? "" : " (at " + Where(marks) + ")");
  if (soundRead) {
    text += " and " + std::to_string(result.onsets.size()) + " sound onsets" +
            (result.onsets.empty() ? "" : " (at " + Where(result.onsets) + ")");
  }
  std::vector<std::string> help;
  // The period is in seconds, and × 500 gives half of it in ms: a period of 1.2 s suggests
  // "--search-ms under 600".
  if (result.alignment.period > 0) {
    help.push_back("--search-ms under " + FormatValue("%.0f", result.alignment.period * 500) +
                   " (half the flashes' period) when the lag is known to be smaller");
  }
  if (!events) {
    help.push_back("--region X,Y,W,H around the flash");
    help.push_back("--event-frame F at a frame that shows the sync mark");
  } else {
    help.push_back("--search-ms narrower around the event, or more --event-frame marks");
  }
  // Other streams are suggested only when the clip has more than one audio stream.
  const std::vector<int>& streams = result.clip.audioStreams;
  if (streams.size() > 1) {
    std::string list;
    for (int stream : streams) list += (list.empty() ? "" : ", ") + std::to_string(stream);
    help.push_back("another --audio-stream (the clip has " + list + "; " + std::to_string(result.clip.audioStream) +
                   " was used)");
  }
  text += "; may help: ";
  for (size_t i = 0; i < help.size(); ++i) text += (i > 0 ? ", " : "") + help[i];
  return text;
}


// A warning when the drift moves the lag by more than a millisecond over the recording.
void NoteDrift(Measurement& measurement) {
  const DriftReport& drift = measurement.drift;
  // The lags are in seconds, so 0.001 is the 1 ms threshold. A drift from 0.1200 to 0.1235 is
  // noted as "+3.50 ms".
  if (!drift.measured || std::fabs(drift.lagAtEnd - drift.lagAtStart) <= 0.001) return;
  measurement.notes.push_back("the lag drifts by " + FormatValue("%+.2f ms", (drift.lagAtEnd - drift.lagAtStart) * 1000) +
                              " over the recording (the two clocks differ): the lag given is the one in the middle");
}

// The sound's onsets against the flashes (or the events), and what their alignment
// says, into the measurement; NoAnswer with why, what was found and what may help.
MeasureStatus AlignWithSound(const MeasureOptions& options, MeasureResult& result, MeasureProgress& progress,
                             bool events, std::string& error) {
  const MediaInput& clip = result.clip;
  // Onset powers are gathered only for events, where AlignEventsAndOnsets uses them.
  if (!FindSoundOnsets(clip, result.onsets, progress.Stage("the sound"), error,
                       events ? &result.onsetPowers : nullptr)) {
    return MeasureStatus::Failed;
  }
  // The sound's length in seconds from its samples: 480000 samples at 48000 Hz is 10 s.
  const double soundSeconds = static_cast<double>(clip.editLength) / clip.sound.sampleRate;
  const double searchSeconds = options.searchMs / 1000.0;
  result.alignment = events ? AlignEventsAndOnsets(result.flashes.flashTimes, result.onsets, result.onsetPowers,
                                                   soundSeconds, searchSeconds)
                            : AlignFlashesAndBeeps(result.flashes.flashTimes, result.onsets, soundSeconds, searchSeconds);
  const double frameSeconds = GridFrameSeconds(clip.grid);
  // The alignment is taken into the measurement even when it failed, so the NoAnswer JSON still
  // carries what was found.
  TakeAlignment(result.alignment, soundSeconds, frameSeconds, result.measurement);
  if (!result.alignment.found) {
    result.failure = result.alignment.failure + FoundAndHelp(result, events);
    return MeasureStatus::NoAnswer;
  }
  return MeasureStatus::Found;
}

// The region asked for, as fractions of the picture. False with an error when pixels
// lie outside the picture.
bool RegionOnPicture(const MeasureOptions& options, const MediaInput& clip, PictureRegion& region,
                     std::string& error) {
  const double* v = options.regionValues;
  if (!options.regionInPixels) {
    region = {v[0], v[1], v[2], v[3]};
    return true;
  }
  // A width or height of zero or less refuses any pixel region. On a 1920x1080 picture,
  // "0,540,480,540" fits and becomes 0, 0.5, 0.25, 0.5.
  if (clip.width <= 0 || clip.height <= 0 || v[0] + v[2] > clip.width || v[1] + v[3] > clip.height) {
    error = "--region: " + FormatValue("%g", v[0]) + "," + FormatValue("%g", v[1]) + "," + FormatValue("%g", v[2]) +
            "," + FormatValue("%g", v[3]) + " pixels lies outside the " + std::to_string(clip.width) + "x" +
            std::to_string(clip.height) + " picture";
    return false;
  }
  region = {v[0] / clip.width, v[1] / clip.height, v[2] / clip.width, v[3] / clip.height};
  return true;
}


MeasureStatus MeasureFlashBeep(const MeasureOptions& options, MeasureResult& result, MeasureProgress& progress,
                               std::string& error) {
  const MediaInput& clip = result.clip;
  // A sound file gives NoAnswer (exit 1) here, while MeasureEvents treats the same case as a
  // command-line error (exit 2).
  if (clip.kind != InputKind::Video) {
    result.failure = "no flashes: " + clip.path + " is a sound file, without a picture (--reference REF " +
                     "compares its sound with another's)";
    return MeasureStatus::NoAnswer;
  }
  PictureRegion searchIn;
  // Without --region, searchIn stays as default-constructed and is passed to FindFlashes like
  // that.
  if (options.regionSet) {
    if (!RegionOnPicture(options, clip, searchIn, error)) return MeasureStatus::BadCommandLine;
  }
  if (!ReadCellBrightness(clip, result.cells, progress.Stage("the picture"), error)) return MeasureStatus::Failed;
  result.flashes = FindFlashes(result.cells, searchIn);
  // The region reported is the one FindFlashes settled on, which it returns whether or not
  // --region was given.
  result.measurement.hasRegion = true;
  result.measurement.region = result.flashes.region;
  if (result.flashes.flashTimes.empty()) {
    // The sound has not been read yet, so the help leaves out the count of onsets.
    result.failure = NoFlashesMessage(clip.path, result.flashes, options.regionSet) + FoundAndHelp(result, false, false);
    return MeasureStatus::NoAnswer;
  }
  const MeasureStatus aligned = AlignWithSound(options, result, progress, false, error);
  if (aligned != MeasureStatus::Found) return aligned;
  const FlashBeepAlignment& alignment = result.alignment;
  Measurement& measurement = result.measurement;
  // TakeFlashBeepAnswer writes its reason into result.failure, and the help is appended to it.
  if (!TakeFlashBeepAnswer(result.flashes, alignment, options.searchMs, measurement, result.failure)) {
    result.failure += FoundAndHelp(result, false);
    return MeasureStatus::NoAnswer;
  }
  NoteDrift(measurement);
  return MeasureStatus::Found;
}

// The times of the events the options point at, on the picture's clock.
MeasureStatus EventTimes(const MeasureOptions& options, const MeasureResult& result, std::vector<double>& times,
                         std::string& error) {
  const std::vector<double>& frames = result.cells.times;
  for (int32_t frame : options.eventFrames) {
    // The cast also catches any frame past the end. A clip of 250 frames accepts 0 to 249.
    if (static_cast<size_t>(frame) >= frames.size()) {
      error = "--event-frame " + std::to_string(frame) + ": " + result.clip.path + " has " +
              std::to_string(frames.size()) + " frames (0 is the first)";
      return MeasureStatus::BadCommandLine;
    }
    times.push_back(frames[static_cast<size_t>(frame)]);
  }
  const double frameSeconds = GridFrameSeconds(result.clip.grid);
  for (int64_t nanoseconds : options.eventNanoseconds) {
    const double time = static_cast<double>(nanoseconds) / 1e9;
    // A time may reach the end of the last frame's span. With the last frame at 9.96 s and 0.04 s
    // frames, 10.000 s is accepted and 10.001 s is refused.
    if (frames.empty() || time > frames.back() + frameSeconds) {
      error = "--event-time " + FormatValue("%.3f s", time) + ": " + result.clip.path + "'s picture ends at " +
              FormatValue("%.3f s", frames.empty() ? 0.0 : frames.back() + frameSeconds);
      return MeasureStatus::BadCommandLine;
    }
    times.push_back(time);
  }
  // Frame and time events are merged into one ascending list, in whatever order they were given.
  std::sort(times.begin(), times.end());
  return MeasureStatus::Found;
}

MeasureStatus MeasureEvents(const MeasureOptions& options, MeasureResult& result, MeasureProgress& progress,
                            std::string& error) {
  const MediaInput& clip = result.clip;
  // Unlike the flash-beep method, a sound file is a command-line error here, since the user's own
  // options point at a picture.
  if (clip.kind != InputKind::Video) {
    error = "--event-frame and --event-time point at the picture: " + clip.path + " is a sound file";
    return MeasureStatus::BadCommandLine;
  }
  if (!ReadCellBrightness(clip, result.cells, progress.Stage("the picture"), error)) return MeasureStatus::Failed;
  // The event times go where flash times would, so AlignWithSound, FoundAndHelp and the plot treat
  // them alike.
  const MeasureStatus pointed = EventTimes(options, result, result.flashes.flashTimes, error);
  if (pointed != MeasureStatus::Found) return pointed;
  const MeasureStatus aligned = AlignWithSound(options, result, progress, true, error);
  if (aligned != MeasureStatus::Found) return aligned;
  const FlashBeepAlignment& alignment = result.alignment;
  Measurement& measurement = result.measurement;
  measurement.basis = std::to_string(alignment.pairs.size()) + " of " + std::to_string(alignment.expected) +
                      " events have an onset at this lag, the loudest near them";
  if (alignment.pairs.size() > 1) {
    measurement.basis += ", and their own lags spread " + FormatValue("%.2f ms", alignment.spread * 1000);
  }
  NoteDrift(measurement);
  return MeasureStatus::Found;
}

MeasureStatus MeasureAgainstReference(const MeasureOptions& options, MeasureResult& result,
                                      MeasureProgress& progress, std::string& error) {
  // The reference is opened with -1, not --audio-stream, which names only CLIP's stream.
  const MeasureStatus opened = OpenInput(options.reference, -1, result.reference, error);
  if (opened != MeasureStatus::Found) return opened;
  const int32_t rate = result.clip.sound.sampleRate;
  // The search window in samples: 2000 ms at 48000 Hz is 96000 samples either way.
  const int64_t search = static_cast<int64_t>(options.searchMs) * rate / 1000;
  if (!CorrelateSounds(result.clip, result.reference, search, result.peak, progress.Stage("the two sounds"), error)) {
    return MeasureStatus::Failed;
  }
  const CorrelationPeak& peak = result.peak;
  if (!peak.found) {
    if (peak.ambiguous) {
      // The peak and the highest value elsewhere, by their shares of the two heights.
      const double share = peak.prominence / (peak.prominence + 1);
      result.measurement.alternatives = {{peak.lag / rate, share}, {peak.rivalLag / rate, 1 - share}};
    }
    result.failure = peak.failure;
    return MeasureStatus::NoAnswer;
  }
  Measurement& measurement = result.measurement;
  const double frameSeconds = GridFrameSeconds(result.clip.grid);
  TakePeak(peak, rate, options.searchMs, frameSeconds, measurement);
  NoteDrift(measurement);
  return MeasureStatus::Found;
}

}  // namespace

MeasureStatus RunMeasure(const MeasureOptions& options, MeasureResult& result, std::string& error) {
  Measurement& measurement = result.measurement;
  const bool events = !options.eventFrames.empty() || !options.eventNanoseconds.empty();
  // The parser refuses --reference together with events, so at most one of these two conditions
  // holds.
  measurement.method = !options.reference.empty() ? MeasureMethod::Reference
                       : events                   ? MeasureMethod::Event
                                                  : MeasureMethod::FlashBeep;
  // The slider's reach is the plug-in's maximum for the offset track; Apply and the report use it
  // to tell whether the lag can be set.
  measurement.sliderReachMs = GetFilterTable()->trackMaximums[TRACK_OFFSET_MS];
  MeasureStatus status = OpenInput(options.clip, options.audioStream, result.clip, error);
  if (status != MeasureStatus::Found) return status;
  // Taken from the clip just opened, before any method runs, so even a NoAnswer result carries the
  // sample rate.
  measurement.sampleRate = result.clip.sound.sampleRate;
  MeasureProgress progress(!options.quiet);
  switch (measurement.method) {
    case MeasureMethod::FlashBeep:
      status = MeasureFlashBeep(options, result, progress, error);
      break;
    case MeasureMethod::Event:
      status = MeasureEvents(options, result, progress, error);
      break;
    case MeasureMethod::Reference:
      status = MeasureAgainstReference(options, result, progress, error);
      break;
  }
  // The progress line is cleared before any return, so the message or result that follows starts
  // on a clean line.
  progress.Clear();
  if (status != MeasureStatus::Found) return status;
  // The picture is drawn only for a found answer; the output path was checked before measuring.
  if (!options.plotPath.empty() && !WriteMeasurePlot(options.plotPath, result, error)) return MeasureStatus::Failed;
  return MeasureStatus::Found;
}

namespace {

// Renders CLIP with the offset found, as `brisdale render` would.
int Apply(const MeasureOptions& options, const MeasureResult& result) {
  // The lag is converted to ms for the slider. SliderSettingFor decides whether it lies within the
  // plug-in's reach.
  const SliderSetting setting =
      SliderSettingFor(result.measurement.lagSeconds * 1000, result.measurement.sliderReachMs);
  if (!setting.fits) {
    // The measurement has already been printed, yet the exit status is 1 because the render asked
    // for did not happen.
    return ExitWithError(1, "--apply: nothing rendered: the lag is beyond the 音ずれ slider's reach", options.json);
  }
  RenderOptions render = options.render;
  render.offsetMs = setting.offsetMs;
  // In text mode the render reports as `brisdale render` does, with each line prefixed "--apply:
  // ".
  if (!options.json) return RenderAndReport(render, "--apply: ");
  // The measurement is the JSON printed; of the render, only a failure is added to it.
  RenderReport report;
  std::string error;
  const RenderStatus status = RunRender(render, report, error);
  if (status != RenderStatus::Done) {
    return ExitWithError(status == RenderStatus::BadCommandLine ? 2 : 1, "--apply: " + error, true);
  }
  // Warnings go to stderr so that stdout holds only the measurement's JSON.
  std::fputs(WarningLines(report).c_str(), stderr);
  return 0;
}

}  // namespace

namespace {

// What can be known to fail before measuring: a picture or an OUTPUT that may not be
// written, and the render --apply asks for, tried as a dry run (every check it makes
// of the input, the names and the options, nothing written).
MeasureStatus CheckBeforeMeasuring(const MeasureOptions& options, std::string& error) {
  // The picture is checked with measure's own --overwrite before the long measurement, so a
  // refused name fails at once.
  if (!options.plotPath.empty() && !CheckOutputPath(options.plotPath, options.overwrite, error)) {
    return MeasureStatus::Failed;
  }
  if (options.applyPath.empty()) return MeasureStatus::Found;
  // A copy is used, so the real render in Apply does not run as a dry run.
  RenderOptions trial = options.render;
  trial.dryRun = true;
  RenderReport ignored;
  const RenderStatus status = RunRender(trial, ignored, error);
  if (status == RenderStatus::Done) return MeasureStatus::Found;
  error = "--apply: " + error;
  return status == RenderStatus::BadCommandLine ? MeasureStatus::BadCommandLine : MeasureStatus::Failed;
}

}  // namespace

int MeasureCommand(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kMeasureUsage, stdout);
    return 0;
  }
  MeasureOptions options;
  std::string error;
  if (!ParseMeasureOptions(args, options, error)) {
    // AsksForJson looks at the raw arguments, so a parse error is given as JSON when --json was
    // among them.
    return ExitWithError(2, error + " (brisdale measure --help for usage)", AsksForJson(args));
  }
  MeasureResult result;
  MeasureStatus status = CheckBeforeMeasuring(options, error);
  // RunMeasure runs only when every check has passed, so nothing is read for a command that would
  // fail afterwards.
  if (status == MeasureStatus::Found) status = RunMeasure(options, result, error);
  switch (status) {
    case MeasureStatus::BadCommandLine:
      if (options.json) std::fputs(FailureJson(result.measurement.method, error).c_str(), stdout);
      return ExitWithError(2, error);
    case MeasureStatus::Failed:
      if (options.json) std::fputs(FailureJson(result.measurement.method, error).c_str(), stdout);
      return ExitWithError(1, error);
    case MeasureStatus::NoAnswer:
      // NoAnswer passes the whole measurement to FailureJson, so what was found (e.g. the
      // alternatives from a reference peak) goes out with the failure.
      if (options.json) std::fputs(FailureJson(result.measurement, result.failure).c_str(), stdout);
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
  // stdout is flushed before Apply, so the measurement appears ahead of anything the render
  // prints.
  std::fflush(stdout);
  // Without --apply a found answer exits 0; with it, the render's status is the command's.
  return options.applyPath.empty() ? 0 : Apply(options, result);
}
