#include "renderer/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "host/tracks.h"
#include "measure/format.h"
#include "media/pending_file.h"
#include "media/video_frames.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "renderer/plot.h"
#include "renderer/progress_line.h"
#include "renderer/render_output.h"
#include "renderer/sound_window.h"

namespace {

// The settings window the host hands FilterWndProc; the native stand-in of the Win32
// calls accepts any handle as a parent.
HWND const kSettingsWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00020000));

const char* const kSliderOptions[TRACK_COUNT] = {"--front", "--back", "--offset-ms"};

// Everything one render holds, from the input to the written output.
struct Job {
  Job(const RenderOptions& given, RenderReport& filled) : options(given), report(filled) {}
  const RenderOptions& options;
  RenderReport& report;
  MediaInput& input() { return report.input; }

  OutputPlan plan;
  // The selection as frame numbers of the edit, unless --no-selection.
  int32_t selectionFirst = 0;
  int32_t selectionLast = 0;
  int32_t plotFirst = 0;            // the frames the picture shows
  int32_t plotLast = 0;

  std::unique_ptr<ReferenceHost> host;
  int32_t reachBack = 0;            // frames behind the current one the plug-in may read
  EditSoundReader reader;           // the edit's sound, from sample 0, for the render
  std::unique_ptr<SoundWindow> window;
  SoundWindow* serving = nullptr;   // where the host's edit reads its sound now
  int64_t readsBeforeRender = 0;    // ReadFrameAudio calls the presses' previews made

  std::unique_ptr<Envelope> before;  // the picture's waveforms, when there is one
  std::unique_ptr<Envelope> after;
};

// ---- Step 1: the input and the names ------------------------------------------------------

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

RenderStatus OpenInput(Job& job, std::string& error) {
  const RenderOptions& options = job.options;
  InputRequest request;
  request.path = options.input;
  request.audioStream = options.audioStream;
  request.hasRate = options.hasFps;
  request.videoRate = options.videoRate;
  request.videoScale = options.videoScale;
  const MediaStatus status = OpenMediaInput(request, job.input(), error);
  if (status == MediaStatus::BadRequest) return RenderStatus::BadCommandLine;
  if (status != MediaStatus::Ok) return RenderStatus::Failed;
  if (options.audioStream >= 0 && job.input().kind == InputKind::SoundFile) {
    error = "--audio-stream applies to videos; " + options.input + " is a sound file";
    return RenderStatus::BadCommandLine;
  }
  return RenderStatus::Done;
}

RenderStatus CheckNames(Job& job, std::string& error) {
  const RenderOptions& options = job.options;
  if (SameFile(options.input, options.output)) {
    error = options.output + ": is the input file; choose another output";
    return RenderStatus::BadCommandLine;
  }
  if (!options.plotPath.empty() &&
      (SameFile(options.input, options.plotPath) || options.plotPath == options.output ||
       SameFile(options.output, options.plotPath))) {
    error = options.plotPath + ": the picture would overwrite the input or the output";
    return RenderStatus::BadCommandLine;
  }
  return PlanRenderOutput(job.input(), options.output, options.audioCodec, job.plan, error);
}

// ---- Step 2: frames and times of the edit ---------------------------------------------------

std::string FrameRangeText(const MediaInput& input) {
  return "frames 0.." + std::to_string(input.grid.frameCount - 1);
}

// A frame point as a frame of the edit. A time is the frame shown at that moment; as
// the end of a range it is exclusive, and the frame is the one shown just before.
bool ResolvePoint(const char* option, const FramePoint& point, bool rangeEnd, const MediaInput& input,
                  int32_t& frame, std::string& error) {
  int64_t resolved = point.frame;
  if (point.isTime) {
    resolved = rangeEnd ? GridFrameBeforeTime(input.grid, point.nanoseconds)
                        : GridFrameAtTime(input.grid, point.nanoseconds);
  }
  if (resolved < 0 || resolved >= input.grid.frameCount) {
    error = std::string(option) + ": " + (point.isTime ? point.text + " (frame " + std::to_string(resolved) + ")"
                                                        : "frame " + point.text) +
            " is outside the edit (" + FrameRangeText(input) + ")";
    return false;
  }
  frame = static_cast<int32_t>(resolved);
  return true;
}

// A range given as frames or times, as frames of the edit: the whole edit when not
// given; false with error set when it lies outside the edit or backwards.
bool ResolveRange(const char* option, const std::optional<FramePoint>& first, const std::optional<FramePoint>& end,
                  const MediaInput& input, int32_t& firstFrame, int32_t& lastFrame, std::string& error) {
  firstFrame = 0;
  lastFrame = input.grid.frameCount - 1;
  if (!first) return true;
  if (!ResolvePoint(option, *first, false, input, firstFrame, error) ||
      !ResolvePoint(option, *end, true, input, lastFrame, error)) {
    return false;
  }
  if (firstFrame > lastFrame) {
    error = std::string(option) + ": the first frame " + std::to_string(firstFrame) + " lies after the last " +
            std::to_string(lastFrame);
    return false;
  }
  return true;
}

RenderStatus ResolveFrames(Job& job, std::string& error) {
  const RenderOptions& options = job.options;
  const MediaInput& input = job.input();
  if (!ResolveRange("--select", options.selectionFirst, options.selectionEnd, input, job.selectionFirst,
                    job.selectionLast, error) ||
      !ResolveRange("--plot-range", options.plotFirst, options.plotEnd, input, job.plotFirst, job.plotLast, error)) {
    return RenderStatus::BadCommandLine;
  }
  for (const Press& press : options.presses) {
    int32_t frame = 0;
    if (!ResolvePoint("--press", press.at, false, input, frame, error)) return RenderStatus::BadCommandLine;
    job.report.presses.push_back(
        {press.button, frame, ButtonWord(press.button) + ("@" + press.at.text)});
  }
  for (int32_t frame : options.unsavedFrames) {
    if (frame < 0 || frame >= input.grid.frameCount) {
      error = "--unsaved: frame " + std::to_string(frame) + " is outside the edit (" + FrameRangeText(input) + ")";
      return RenderStatus::BadCommandLine;
    }
  }
  return RenderStatus::Done;
}

// ---- Step 3: the host ------------------------------------------------------------------------

// Frames behind the current one that the plug-in's gather may read, from the offset
// slider's range: it gathers 1 + trunc(range / frame rate) frames around the current
// one, and at high frame rates as many as the shift spans; one more for rounding.
int32_t GatherReachBack(const FilterTable& table, const FrameGrid& grid) {
  const int64_t range = std::max(-static_cast<int64_t>(table.trackMinimums[TRACK_OFFSET_MS]),
                                 static_cast<int64_t>(table.trackMaximums[TRACK_OFFSET_MS]));
  const int64_t byCount = range * grid.videoScale / grid.videoRate;
  const int64_t byShift = (range * grid.videoRate + 1000LL * grid.videoScale - 1) / (1000LL * grid.videoScale);
  return static_cast<int32_t>(byCount + byShift + 2);
}

// The host's layout as the options ask for it.
HostSettings RequestedSettings(const Job& job) {
  const RenderOptions& options = job.options;
  HostSettings settings;
  settings.sliders[TRACK_FRONT_FRAMES] = options.frontFrames;
  settings.sliders[TRACK_BACK_FRAMES] = options.backFrames;
  settings.sliders[TRACK_OFFSET_MS] = options.offsetMs;
  settings.selection = options.noSelection
                           ? HostSelection{HostSelection::None, 0, 0}
                           : HostSelection{HostSelection::Frames, job.selectionFirst, job.selectionLast};
  settings.unsavedFrames.insert(options.unsavedFrames.begin(), options.unsavedFrames.end());
  return settings;
}

RenderStatus CheckSliders(const FilterTable& table, const HostSettings& settings, std::string& error) {
  for (int track = 0; track < TRACK_COUNT; ++track) {
    const std::optional<int32_t>& value = settings.sliders[track];
    const int32_t low = table.trackMinimums[track];
    const int32_t high = table.trackMaximums[track];
    if (value && (*value < low || *value > high)) {
      error = std::string(kSliderOptions[track]) + " " + std::to_string(*value) +
              " is outside the slider's range " + std::to_string(low) + ".." + std::to_string(high);
      return RenderStatus::BadCommandLine;
    }
  }
  return RenderStatus::Done;
}

RenderStatus SetUpHost(Job& job, std::string& error) {
  const MediaInput& input = job.input();
  Edit edit;
  edit.audioRate = input.sound.sampleRate;
  edit.channels = input.sound.channels;
  edit.videoRate = input.grid.videoRate;
  edit.videoScale = input.grid.videoScale;
  edit.generatedLength = input.editLength;
  edit.generate = [&job](int64_t first, int32_t count, int16_t* out) { job.serving->Serve(first, count, out); };
  job.host.reset(new ReferenceHost(GetFilterTable, std::move(edit)));
  ReferenceHost& host = *job.host;
  if (host.frameCount() != input.grid.frameCount) {
    error = input.path + ": frames of " + FormatFrameRate(input.grid.videoRate, input.grid.videoScale) +
            " fps are shorter than a sample at " + std::to_string(input.sound.sampleRate) +
            " Hz; the host cannot lay out this edit";
    return RenderStatus::Failed;
  }
  const FilterTable& table = *host.pluginTable();
  const HostSettings settings = RequestedSettings(job);
  const RenderStatus sliders = CheckSliders(table, settings, error);
  if (sliders != RenderStatus::Done) return sliders;

  host.recordCalls = false;  // a long render would otherwise keep every service call
  host.settingsWindow = kSettingsWindow;
  ApplySettings(host, settings);
  job.report.requestedOffsetMs = host.trackValues()[TRACK_OFFSET_MS];
  job.reachBack = GatherReachBack(table, input.grid);
  return RenderStatus::Done;
}

// ---- Step 4: the presses ---------------------------------------------------------------------

// Each press previews its frame, as a host does: the plug-in reads the sound around
// that frame, from a window of its own opened there. What the preview makes of the
// sound goes nowhere; what the press changes (selection, sliders) carries over.
bool CarryOutPresses(Job& job, std::string& error) {
  ReferenceHost& host = *job.host;
  const MediaInput& input = job.input();
  host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
  for (const PressDone& press : job.report.presses) {
    const int64_t from = GridFrameStart(input.grid, input.sound.sampleRate,
                                        std::max<int64_t>(0, static_cast<int64_t>(press.frame) - job.reachBack));
    EditSoundReader previewReader;
    if (!previewReader.Open(input, from, error)) return false;
    SoundWindow preview(previewReader, input.sound.channels, from);
    job.serving = &preview;
    PressButton(host, press.button, press.frame);
    job.serving = nullptr;
    if (preview.faulted()) {
      error = "previewing the press " + press.asWritten + ": " + preview.fault();
      return false;
    }
  }
  return true;
}

// ---- Step 5: the render --------------------------------------------------------------------

// The frames the picture draws, on the edit's sound.
PlotFrames PlotFramesOf(Job& job) {
  const MediaInput& input = job.input();
  return PlotFrames{input.grid, input.sound.sampleRate, input.editLength, job.plotFirst, job.plotLast};
}

bool OpenReaderAndPicture(Job& job, std::string& error) {
  const MediaInput& input = job.input();
  if (!job.reader.Open(input, 0, error)) return false;
  job.window.reset(new SoundWindow(job.reader, input.sound.channels, 0));
  if (!job.options.plotPath.empty()) {
    const PlotFrames frames = PlotFramesOf(job);
    const int64_t from = frames.Start(frames.first);
    const int64_t to = frames.Start(frames.last + 1);
    job.before.reset(new Envelope(kPlotColumns, from, to, input.sound.channels));
    job.after.reset(new Envelope(kPlotColumns, from, to, input.sound.channels));
    Envelope* before = job.before.get();
    job.window->onIntake = [before](const int16_t* samples, int64_t frames) { before->Add(samples, frames); };
  }
  job.serving = job.window.get();
  job.readsBeforeRender = job.host->CallCount(HostService::ReadFrameAudio);
  return true;
}

bool RenderFrames(Job& job, RenderOutput& output, std::string& error) {
  ReferenceHost& host = *job.host;
  const MediaInput& input = job.input();
  const int32_t frames = input.grid.frameCount;
  const int32_t channels = input.sound.channels;
  ProgressLine progress(!job.options.quiet);
  const std::string work = "rendering " + std::to_string(frames) + " frames";
  std::vector<int16_t> frameSound;
  // Frames go out in batches of about a second, not one write per frame.
  std::vector<int16_t> batch;
  const size_t batchValues = static_cast<size_t>(input.sound.sampleRate) * channels;
  batch.reserve(2 * batchValues);
  bool anySound = false;
  for (int32_t frame = 0; frame < frames; ++frame) {
    if (frame > job.reachBack) {
      job.window->Release(GridFrameStart(input.grid, input.sound.sampleRate, frame - job.reachBack));
    }
    host.ProcessFrame(frame, frameSound);
    if (job.window->faulted()) {
      error = "frame " + std::to_string(frame) + ": " + job.window->fault();
      return false;
    }
    anySound = anySound || std::any_of(frameSound.begin(), frameSound.end(), [](int16_t v) { return v != 0; });
    batch.insert(batch.end(), frameSound.begin(), frameSound.end());
    if (job.after) job.after->Add(frameSound.data(), static_cast<int64_t>(frameSound.size()) / channels);
    if (batch.size() >= batchValues || frame + 1 == frames) {
      if (!output.Write(batch.data(), static_cast<int64_t>(batch.size()) / channels, error)) return false;
      batch.clear();
    }
    progress.Show(work, static_cast<double>(frame + 1) / frames);
  }
  host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
  job.report.everyFrameSilent = !anySound;
  if (!host.faults.empty()) {
    error = "the plug-in damaged the host's memory (" + host.faults.front() + "); nothing written";
    return false;
  }
  return true;
}

// ---- Step 6: the account -------------------------------------------------------------------

std::string Milliseconds(int64_t samples, int32_t sampleRate) {
  return FormatValue("%.1f ms", 1000.0 * static_cast<double>(samples) / sampleRate);
}

// The shift the plug-in makes of an offset, samples per channel, positive for later:
// trunc(|offsetMs| * sampleRate * 0.001) with 0.001 in single precision, as the plug-in
// takes it; at rates such as 35601 Hz that is one more sample than the exact product.
int64_t PlugInShift(int32_t offsetMs, int32_t sampleRate) {
  const int64_t magnitude = offsetMs < 0 ? -static_cast<int64_t>(offsetMs) : offsetMs;
  const int64_t samples =
      static_cast<int64_t>(static_cast<double>(magnitude * sampleRate) * static_cast<double>(0.001f));
  return offsetMs < 0 ? -samples : samples;
}

void RecordOutcome(Job& job) {
  RenderReport& report = job.report;
  const MediaInput& input = job.input();
  const HostSettings after = SettingsOf(*job.host);
  for (int track = 0; track < TRACK_COUNT; ++track) report.trackValues[track] = *after.sliders[track];
  const bool hasSelection = after.selection.kind != HostSelection::None;
  report.marks = EdgeMarksFor(hasSelection, after.selection.first, after.selection.last,
                              report.trackValues[TRACK_FRONT_FRAMES], report.trackValues[TRACK_BACK_FRAMES],
                              input.grid.frameCount);
  report.shiftSamples = PlugInShift(report.trackValues[TRACK_OFFSET_MS], input.sound.sampleRate);
  report.outputKind = job.plan.kind;
  report.outputCodec = job.plan.codec;
  report.outputBitRate = job.plan.video ? job.plan.container.bitRate : 0;
  report.copiedStreams = job.plan.container.copiedStreams;
  report.leftOut = job.plan.container.leftOut;
  report.sound = job.reader.stats();
}

// Why the plug-in left the offset alone, as far as the host can tell.
void NoteUnappliedOffset(Job& job) {
  RenderReport& report = job.report;
  const MediaInput& input = job.input();
  if (report.requestedOffsetMs == 0 || report.dryRun) return;
  std::string why;
  if (report.trackValues[TRACK_OFFSET_MS] == 0) {
    why = "it set the slider to 0 (it could not allocate its gather buffer)";
  } else if (job.host->CallCount(HostService::ReadFrameAudio) == job.readsBeforeRender) {
    const int64_t perScale = static_cast<int64_t>(input.sound.sampleRate) * input.grid.videoScale;
    why = perScale < input.grid.videoRate
              ? "frames of " + FormatFrameRate(input.grid.videoRate, input.grid.videoScale) +
                    " fps are shorter than one sample at " + std::to_string(input.sound.sampleRate) + " Hz"
              : "its gather buffer for these rates would be too large for a 32-bit host";
  }
  if (why.empty()) return;
  report.offsetApplied = false;
  report.shiftSamples = 0;
  report.warnings.push_back("the plug-in left the offset of " + std::to_string(report.requestedOffsetMs) +
                            " ms unapplied: " + why);
}

void AddWarningsAndNotes(Job& job) {
  RenderReport& report = job.report;
  const MediaInput& input = job.input();
  const SoundReadStats& sound = report.sound;
  const int32_t rate = input.sound.sampleRate;
  report.notes = input.notes;
  if (!report.dryRun && report.everyFrameSilent) report.warnings.push_back("every frame of the output is silent");
  NoteUnappliedOffset(job);
  if (sound.clippedSamples > 0) {
    report.warnings.push_back(std::to_string(sound.clippedSamples) +
                              " samples lay beyond full scale and were clipped on conversion to 16 bits");
  }
  if (input.sound.floatingPoint) {
    report.warnings.push_back("the input's samples are floating point; the plug-in works in 16 bits, and so does the output");
  } else if (input.sound.bitsPerSample > 16) {
    report.warnings.push_back("the input has " + std::to_string(input.sound.bitsPerSample) +
                              "-bit samples; the plug-in works in 16 bits, and so does the output");
  }
  if (input.truncated || sound.endedEarly) {
    report.warnings.push_back("the input looks truncated" +
                              (input.missingBytes > 0 ? " (its header promises " + std::to_string(input.missingBytes) +
                                                            " more bytes of sound than the file holds)"
                                                      : std::string()) +
                              "; the sound that is there was rendered");
  }
  if (sound.damagedPackets > 0) {
    report.warnings.push_back(std::to_string(sound.damagedPackets) +
                              " packets of sound could not be decoded; their time is silent");
  }
  for (const std::string& stream : report.leftOut) {
    report.warnings.push_back(stream + " cannot be copied by FFmpeg and is left out");
  }
  if (sound.droppedBeforeStart > 0) {
    report.notes.push_back("the sound's first " + Milliseconds(sound.droppedBeforeStart, rate) +
                           " lie before the first video frame and are not part of the edit");
  }
  if (sound.silenceBeforeSound > 0) {
    report.notes.push_back("the sound starts " + Milliseconds(sound.silenceBeforeSound, rate) +
                           " after the first video frame; silence fills the gap");
  }
  if (input.kind == InputKind::Video && sound.silenceAtEnd > 0) {
    report.notes.push_back("the sound ends " + Milliseconds(sound.silenceAtEnd, rate) +
                           " before the last frame does; silence fills the rest");
  }
  if (sound.gapSamples > 0 || sound.overlapSamples > 0) {
    report.notes.push_back("the sound's timestamps jump: " + Milliseconds(sound.gapSamples, rate) +
                           " of gaps filled with silence, " + Milliseconds(sound.overlapSamples, rate) +
                           " of overlap dropped");
  }
  if (input.kind == InputKind::Video && !job.plan.video) {
    report.notes.push_back("only the sound is written: " + report.output + " names a sound file");
  }
}

// Small pictures of the frames that matter, for a video's plot. A video whose
// pictures cannot be decoded gets a plot without them, and a warning.
std::vector<Thumbnail> PictureFrames(Job& job) {
  std::vector<Thumbnail> thumbnails;
  const MediaInput& input = job.input();
  if (input.kind != InputKind::Video || input.width <= 0 || input.height <= 0) return thumbnails;
  constexpr int32_t kThumbnailWidth = 160;
  const int32_t height = std::max(2, kThumbnailWidth * input.height / input.width / 2 * 2);
  VideoFrameReader reader;
  std::string error;
  bool ok = reader.Open(input, PictureFormat::Rgb24, kThumbnailWidth, height, error);
  for (const auto& chosen : FramesToPicture(job.report.marks, job.report.presses, input.grid.frameCount,
                                            job.plotFirst, job.plotLast)) {
    VideoPicture picture;
    ok = ok && reader.SeekToFrame(chosen.first, error) && reader.Next(picture, error) == 1;
    if (!ok) break;
    Thumbnail thumbnail{chosen.first, chosen.second, picture.width, picture.height, {}};
    for (int32_t row = 0; row < picture.height; ++row) {
      const uint8_t* line = picture.pixels + static_cast<size_t>(row) * picture.stride;
      thumbnail.rgb.insert(thumbnail.rgb.end(), line, line + picture.width * 3);
    }
    thumbnails.push_back(std::move(thumbnail));
  }
  if (!ok) {
    job.report.warnings.push_back("the picture shows no frames of the video: " +
                                  (error.empty() ? std::string("they could not be decoded") : error));
    thumbnails.clear();
  }
  return thumbnails;
}

bool WritePicture(Job& job, PendingFile& picture, std::string& error) {
  if (!job.after) return true;
  const RenderReport& report = job.report;
  PlotContent content;
  content.text = DescribeRender(report);
  content.frames = PlotFramesOf(job);
  content.before = job.before.get();
  content.after = job.after.get();
  content.marks = report.marks;
  content.presses = report.presses;
  content.offsetMs = report.offsetApplied ? report.trackValues[TRACK_OFFSET_MS] : 0;
  content.shiftSamples = report.shiftSamples;
  content.thumbnails = PictureFrames(job);
  return WritePlot(job.options.plotPath, content, picture, error);
}

}  // namespace

EdgeMarks EdgeMarksFor(bool hasSelection, int32_t selectionStart, int32_t selectionEnd,
                       int32_t frontFrames, int32_t backFrames, int32_t frameCount) {
  EdgeMarks marks;
  marks.hasSelection = hasSelection;
  marks.selectionStart = selectionStart;
  marks.selectionEnd = selectionEnd;
  if (!hasSelection || frameCount <= 0) return marks;
  const int64_t rampIn = static_cast<int64_t>(selectionStart) + frontFrames - 1;
  const int64_t rampOut = static_cast<int64_t>(selectionEnd) - backFrames + 1;
  const int64_t last = frameCount - 1;
  // Frames before the ramp-in frame and after the ramp-out frame are silent; with the
  // ramp-in frame after the ramp-out frame, that is every frame.
  if (rampIn > rampOut) {
    marks.silent.push_back({0, static_cast<int32_t>(last)});
    return marks;
  }
  if (rampIn > 0) marks.silent.push_back({0, static_cast<int32_t>(std::min(rampIn - 1, last))});
  if (rampIn >= 0 && rampIn <= last) marks.rampIn = static_cast<int32_t>(rampIn);
  // A frame that is both gets the ramp-in.
  if (rampOut != rampIn && rampOut >= 0 && rampOut <= last) marks.rampOut = static_cast<int32_t>(rampOut);
  if (rampOut < last) {
    marks.silent.push_back({static_cast<int32_t>(std::max<int64_t>(rampOut + 1, 0)),
                            static_cast<int32_t>(last)});
  }
  return marks;
}

RenderStatus RunRender(const RenderOptions& options, RenderReport& report, std::string& error) {
  report = RenderReport{};
  report.output = options.output;
  report.plot = options.plotPath;
  report.dryRun = options.dryRun;
  Job job(options, report);
  RenderStatus status = OpenInput(job, error);
  if (status == RenderStatus::Done) status = CheckNames(job, error);
  if (status == RenderStatus::Done) status = ResolveFrames(job, error);
  if (status == RenderStatus::Done) status = SetUpHost(job, error);
  if (status != RenderStatus::Done) return status;
  if (!CarryOutPresses(job, error)) return RenderStatus::Failed;

  if (options.dryRun) {
    job.host->SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
    RecordOutcome(job);
    AddWarningsAndNotes(job);
    return RenderStatus::Done;
  }
  RenderOutput output;
  PendingFile picture;
  if (!OpenReaderAndPicture(job, error) || !output.Open(job.input(), job.plan, options.output, error) ||
      !RenderFrames(job, output, error) || !output.Close(error)) {
    return RenderStatus::Failed;
  }
  RecordOutcome(job);
  job.reader.Close();
  report.copiedPackets = output.copiedPackets();
  AddWarningsAndNotes(job);
  if (!WritePicture(job, picture, error) || !output.Commit(error) ||
      (job.after && !picture.Commit(error))) {
    return RenderStatus::Failed;
  }
  report.written = true;
  return RenderStatus::Done;
}
