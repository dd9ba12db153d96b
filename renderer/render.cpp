#include "renderer/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "host/tracks.h"
#include "measure/format.h"
#include "media/output_plan.h"
#include "media/pending_file.h"
#include "media/video_frames.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "renderer/plot.h"
#include "renderer/progress_line.h"
#include "renderer/sound_window.h"

namespace {

// The settings window the host hands FilterWndProc; the native stand-in of the Win32
// calls accepts any handle as a parent.
HWND const kSettingsWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00020000));

const char* const kSliderOptions[TRACK_COUNT] = {"--front", "--back", "--offset-ms"};

// One sound the render shapes: the edit's sound, or with --audio-stream all each audio
// stream of the video, all on the same frame grid, with the same settings and presses.
struct Track {
  const MediaInput* input = nullptr;
  MediaInput own;                   // the input, opened for this stream (tracks after the first)
  // The plug-in shapes one or two channels: one host per pair of the track's channels
  // (and one for a last channel alone), each with the same settings and presses.
  std::vector<std::unique_ptr<ReferenceHost>> hosts;
  std::vector<int16_t> allChannels;  // a read of every channel, for a host that takes some
  EditSoundReader reader;           // the sound, from sample 0, for the render
  std::unique_ptr<SoundWindow> window;
  SoundWindow* serving = nullptr;   // where the hosts' edit reads its sound now
};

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

  std::vector<std::unique_ptr<Track>> tracks;  // the first is the input's own sound
  ReferenceHost& host() { return *tracks.front()->hosts.front(); }
  int32_t reachBack = 0;            // frames behind the current one the plug-in may read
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
  const bool everyStream = options.audioStream == kEveryAudioStream;
  if (everyStream) request.audioStream = -1;
  const MediaStatus status = OpenMediaInput(request, job.input(), error);
  if (status == MediaStatus::BadRequest) return RenderStatus::BadCommandLine;
  if (status != MediaStatus::Ok) return RenderStatus::Failed;
  if ((options.audioStream >= 0 && job.input().kind == InputKind::SoundFile) ||
      (everyStream && job.input().kind != InputKind::Video)) {
    error = "--audio-stream " + std::string(everyStream ? "all applies to videos" : "applies to videos and files FFmpeg reads") +
            "; " + options.input + " is a sound file";
    return RenderStatus::BadCommandLine;
  }
  job.tracks.emplace_back(new Track);
  job.tracks.front()->input = &job.input();
  if (!everyStream) return RenderStatus::Done;
  // Every other audio stream, opened as its own input on the same frame grid.
  for (int stream : job.input().audioStreams) {
    if (stream == job.input().audioStream) continue;
    std::unique_ptr<Track> track(new Track);
    request.audioStream = stream;
    const MediaStatus opened = OpenMediaInput(request, track->own, error);
    if (opened != MediaStatus::Ok) return opened == MediaStatus::BadRequest ? RenderStatus::BadCommandLine : RenderStatus::Failed;
    track->input = &track->own;
    job.tracks.push_back(std::move(track));
  }
  return RenderStatus::Done;
}

RenderStatus CheckNames(Job& job, std::string& error) {
  const RenderOptions& options = job.options;
  const std::string& output = options.output.path;
  if (SameFile(options.input, output)) {
    error = output + ": is the input file; choose another output";
    return RenderStatus::BadCommandLine;
  }
  if (!options.plotPath.empty() &&
      (SameFile(options.input, options.plotPath) || options.plotPath == output ||
       SameFile(output, options.plotPath))) {
    error = options.plotPath + ": the picture would overwrite the input or the output";
    return RenderStatus::BadCommandLine;
  }
  const MediaStatus status = PlanOutput(job.input(), options.output, job.plan, error);
  if (status == MediaStatus::BadRequest) return RenderStatus::BadCommandLine;
  if (status != MediaStatus::Ok) return RenderStatus::Failed;
  // An existing file is replaced only when asked to, and only one the user may write.
  if (!CheckOutputPath(options.output.path, options.overwrite, error) ||
      (!options.plotPath.empty() && !CheckOutputPath(options.plotPath, options.overwrite, error))) {
    return RenderStatus::Failed;
  }
  return RenderStatus::Done;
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
  if (point.open) {
    resolved = rangeEnd ? input.grid.frameCount - 1 : 0;
  } else if (point.frameInSecond >= 0) {
    // Frame FF of those that start within the second: the first starts at or after
    // its beginning.
    const int64_t second = point.nanoseconds / 1000000000 * 1000000000;
    const int64_t firstInSecond = GridFrameBeforeTime(input.grid, second) + 1;
    const int64_t inSecond = GridFrameBeforeTime(input.grid, second + 1000000000) + 1 - firstInSecond;
    if (point.frameInSecond >= inSecond) {
      error = std::string(option) + ": " + point.text + ": a second holds frames 0.." + std::to_string(inSecond - 1) +
              " here";
      return false;
    }
    resolved = firstInSecond + point.frameInSecond - (rangeEnd ? 1 : 0);
  } else if (point.isTime) {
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

// Serves channels [firstChannel, firstChannel + channels) of the track's sound.
void ServeChannels(Track& track, int32_t firstChannel, int32_t channels, int64_t first, int32_t count, int16_t* out) {
  const int32_t all = track.input->sound.channels;
  if (channels == all) {
    track.serving->Serve(first, count, out);
    return;
  }
  track.allChannels.resize(static_cast<size_t>(count) * all);
  track.serving->Serve(first, count, track.allChannels.data());
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t c = 0; c < channels; ++c) out[i * channels + c] = track.allChannels[i * all + firstChannel + c];
  }
}

// The host that shapes channels [firstChannel, firstChannel + channels) of the track.
std::unique_ptr<ReferenceHost> HostForChannels(Track& track, int32_t firstChannel, int32_t channels) {
  const MediaInput& input = *track.input;
  Edit edit;
  edit.audioRate = input.sound.sampleRate;
  edit.channels = channels;
  edit.videoRate = input.grid.videoRate;
  edit.videoScale = input.grid.videoScale;
  edit.generatedLength = input.editLength;
  edit.generate = [&track, firstChannel, channels](int64_t first, int32_t count, int16_t* out) {
    ServeChannels(track, firstChannel, channels, first, count, out);
  };
  std::unique_ptr<ReferenceHost> host(new ReferenceHost(GetFilterTable, std::move(edit)));
  host->recordCalls = false;  // a long render would otherwise keep every service call
  host->settingsWindow = kSettingsWindow;
  return host;
}

RenderStatus SetUpHost(Job& job, std::string& error) {
  const MediaInput& input = job.input();
  for (auto& track : job.tracks) {
    const int32_t channels = track->input->sound.channels;
    for (int32_t first = 0; first < channels; first += 2) {
      track->hosts.push_back(HostForChannels(*track, first, std::min(2, channels - first)));
    }
  }
  ReferenceHost& host = job.host();
  for (auto& track : job.tracks) {
    if (track->hosts.front()->frameCount() == input.grid.frameCount) continue;
    error = input.path + ": frames of " + FormatFrameRate(input.grid.videoRate, input.grid.videoScale) +
            " fps are shorter than a sample at " + std::to_string(track->input->sound.sampleRate) +
            " Hz; the host cannot lay out this edit";
    return RenderStatus::Failed;
  }
  const FilterTable& table = *host.pluginTable();
  const HostSettings settings = RequestedSettings(job);
  const RenderStatus sliders = CheckSliders(table, settings, error);
  if (sliders != RenderStatus::Done) return sliders;

  for (auto& track : job.tracks) {
    for (auto& each : track->hosts) ApplySettings(*each, settings);
  }
  job.report.requestedOffsetMs = host.trackValues()[TRACK_OFFSET_MS];
  job.reachBack = GatherReachBack(table, input.grid);
  return RenderStatus::Done;
}

// ---- Step 4: the presses ---------------------------------------------------------------------

// Each press previews its frame, as a host does: the plug-in reads the sound around
// that frame, from a window of its own opened there. What the preview makes of the
// sound goes nowhere; what the press changes (selection, sliders) carries over.
bool CarryOutPresses(Job& job, std::string& error) {
  for (auto& track : job.tracks) {
    for (auto& host : track->hosts) host->SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
  }
  for (const PressDone& press : job.report.presses) {
    for (auto& track : job.tracks) {
      const MediaInput& input = *track->input;
      const int64_t from = GridFrameStart(input.grid, input.sound.sampleRate,
                                          std::max<int64_t>(0, static_cast<int64_t>(press.frame) - job.reachBack));
      EditSoundReader previewReader;
      if (!previewReader.Open(input, from, error)) return false;
      SoundWindow preview(previewReader, input.sound.channels, from);
      track->serving = &preview;
      for (auto& host : track->hosts) PressButton(*host, press.button, press.frame);
      track->serving = nullptr;
      if (preview.faulted()) {
        error = "previewing the press " + press.asWritten + ": " + preview.fault();
        return false;
      }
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
  for (auto& track : job.tracks) {
    if (!track->reader.Open(*track->input, 0, error)) return false;
    track->window.reset(new SoundWindow(track->reader, track->input->sound.channels, 0));
    track->serving = track->window.get();
  }
  SoundWindow& window = *job.tracks.front()->window;
  if (!job.options.plotPath.empty()) {
    const PlotFrames frames = PlotFramesOf(job);
    const int64_t from = frames.Start(frames.first);
    const int64_t to = frames.Start(frames.last + 1);
    job.before.reset(new Envelope(kPlotColumns, from, to, input.sound.channels));
    job.after.reset(new Envelope(kPlotColumns, from, to, input.sound.channels));
    Envelope* before = job.before.get();
    window.onIntake = [before](const int16_t* samples, int64_t frames) { before->Add(samples, frames); };
  }
  job.readsBeforeRender = job.host().CallCount(HostService::ReadFrameAudio);
  return true;
}

// The track's sound of one frame, from each of its hosts, the channels in their places.
void RenderTrackFrame(Track& track, int32_t frame, std::vector<int16_t>& frameSound, std::vector<int16_t>& pairSound) {
  if (track.hosts.size() == 1) {
    track.hosts.front()->ProcessFrame(frame, frameSound);
    return;
  }
  const int32_t channels = track.input->sound.channels;
  for (size_t pair = 0; pair < track.hosts.size(); ++pair) {
    track.hosts[pair]->ProcessFrame(frame, pairSound);
    const int32_t first = static_cast<int32_t>(2 * pair);
    const int32_t taken = std::min(2, channels - first);
    const size_t length = pairSound.size() / taken;
    frameSound.resize(length * channels);
    for (size_t i = 0; i < length; ++i) {
      for (int32_t c = 0; c < taken; ++c) frameSound[i * channels + first + c] = pairSound[i * taken + c];
    }
  }
}

bool RenderFrames(Job& job, SoundSink& output, std::string& error) {
  const MediaInput& input = job.input();
  const int32_t frames = input.grid.frameCount;
  ProgressLine progress(!job.options.quiet);
  const std::string work = "rendering " + std::to_string(frames) + " frames";
  std::vector<int16_t> frameSound;
  std::vector<int16_t> pairSound;
  // Frames go out in batches of about a second, not one write per frame.
  std::vector<std::vector<int16_t>> batches(job.tracks.size());
  bool anySound = false;
  for (int32_t frame = 0; frame < frames; ++frame) {
    for (size_t t = 0; t < job.tracks.size(); ++t) {
      Track& track = *job.tracks[t];
      const int32_t rate = track.input->sound.sampleRate;
      const int32_t channels = track.input->sound.channels;
      if (frame > job.reachBack) track.window->Release(GridFrameStart(input.grid, rate, frame - job.reachBack));
      RenderTrackFrame(track, frame, frameSound, pairSound);
      if (track.window->faulted()) {
        error = "frame " + std::to_string(frame) + ": " + track.window->fault();
        return false;
      }
      anySound = anySound || std::any_of(frameSound.begin(), frameSound.end(), [](int16_t v) { return v != 0; });
      std::vector<int16_t>& batch = batches[t];
      batch.insert(batch.end(), frameSound.begin(), frameSound.end());
      if (t == 0 && job.after) job.after->Add(frameSound.data(), static_cast<int64_t>(frameSound.size()) / channels);
      if (batch.size() >= static_cast<size_t>(rate) * channels || frame + 1 == frames) {
        if (!output.WriteTrack(static_cast<int>(t), batch.data(), static_cast<int64_t>(batch.size()) / channels, error)) {
          return false;
        }
        batch.clear();
      }
    }
    progress.Show(work, static_cast<double>(frame + 1) / frames);
  }
  job.report.everyFrameSilent = !anySound;
  for (auto& track : job.tracks) {
    for (auto& host : track->hosts) {
      host->SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
      if (!host->faults.empty()) {
        error = "the plug-in damaged the host's memory (" + host->faults.front() + "); nothing written";
        return false;
      }
    }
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
  const HostSettings after = SettingsOf(job.host());
  for (int track = 0; track < TRACK_COUNT; ++track) report.trackValues[track] = *after.sliders[track];
  const bool hasSelection = after.selection.kind != HostSelection::None;
  report.marks = EdgeMarksFor(hasSelection, after.selection.first, after.selection.last,
                              report.trackValues[TRACK_FRONT_FRAMES], report.trackValues[TRACK_BACK_FRAMES],
                              input.grid.frameCount);
  report.shiftSamples = PlugInShift(report.trackValues[TRACK_OFFSET_MS], input.sound.sampleRate);
  report.outputKind = job.plan.kind;
  report.outputCodec = job.plan.codec;
  report.outputBitRate = job.plan.bitRate;
  report.copiedStreams = job.plan.containerPlan.copiedStreams;
  report.leftOut = job.plan.containerPlan.leftOut;
  report.sound = job.tracks.front()->reader.stats();
}

// Why the plug-in left the offset alone, as far as the host can tell.
void NoteUnappliedOffset(Job& job) {
  RenderReport& report = job.report;
  const MediaInput& input = job.input();
  if (report.requestedOffsetMs == 0 || report.dryRun) return;
  std::string why;
  if (report.trackValues[TRACK_OFFSET_MS] == 0) {
    why = "it set the slider to 0 (it could not allocate its gather buffer)";
  } else if (job.host().CallCount(HostService::ReadFrameAudio) == job.readsBeforeRender) {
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
    report.warnings.push_back(input.path + ": truncated: " +
                              (input.missingBytes > 0 ? "its header promises " + std::to_string(input.missingBytes) +
                                                            " more bytes of sound than the file holds"
                                                      : std::string("the sound ends before its header says")) +
                              "; the sound that is there was rendered");
  }
  if (sound.damagedPackets > 0) {
    std::string times;
    for (double seconds : sound.damagedAt) times += (times.empty() ? "" : ", ") + FormatValue("%.3f s", seconds);
    if (sound.damagedPackets > static_cast<int64_t>(sound.damagedAt.size())) times += ", ...";
    report.warnings.push_back(input.path + ": damaged: " + std::to_string(sound.damagedPackets) +
                              (sound.damagedPackets == 1 ? " packet" : " packets") +
                              " of sound could not be decoded (at " + times + "); " +
                              Milliseconds(sound.damagedSamples, rate) + " of silence stand in for them");
  }
  for (const std::string& stream : report.leftOut) {
    report.warnings.push_back(stream + "; left out");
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
  if (job.plan.container) {
    report.notes.insert(report.notes.end(), job.plan.containerPlan.notes.begin(), job.plan.containerPlan.notes.end());
  }
  if (job.tracks.size() > 1) {
    std::string streams;
    for (size_t t = 1; t < job.tracks.size(); ++t) streams += " " + std::to_string(job.tracks[t]->input->audioStream);
    report.notes.push_back("every audio stream is rendered with the same settings: besides stream " +
                           std::to_string(input.audioStream) + ", stream" + (job.tracks.size() > 2 ? "s" : "") +
                           streams);
  }
  if (input.kind == InputKind::Video && !job.plan.container) {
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
  report.output = options.output.path;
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
    for (auto& track : job.tracks) {
      for (auto& host : track->hosts) host->SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
    }
    RecordOutcome(job);
    AddWarningsAndNotes(job);
    return RenderStatus::Done;
  }
  std::unique_ptr<SoundSink> output;
  PendingFile picture;
  if (!OpenReaderAndPicture(job, error)) return RenderStatus::Failed;
  std::vector<const MediaInput*> inputs;
  for (auto& track : job.tracks) inputs.push_back(track->input);
  output = OpenSoundSink(inputs, job.plan, error);
  if (!output || !RenderFrames(job, *output, error) || !output->Close(error)) return RenderStatus::Failed;
  RecordOutcome(job);
  for (auto& track : job.tracks) track->reader.Close();
  report.copiedPackets = output->copiedPackets();
  AddWarningsAndNotes(job);
  for (const std::string& warning : output->warnings()) report.warnings.push_back(warning);
  if (!WritePicture(job, picture, error) || !output->Commit(error) ||
      (job.after && !picture.Commit(error))) {
    return RenderStatus::Failed;
  }
  report.written = true;
  return RenderStatus::Done;
}
