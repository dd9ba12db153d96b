/*
 * Turns a RenderReport into the text summary, the JSON summary and the warning lines, and maps
 * RunRender's status to an exit status. RenderAndReport runs the render and then writes one of
 * these forms; failures go through ExitWithError instead. Helpers in the anonymous namespace
 * format the grid source, the silent ranges, the shift and the output description. SummaryText and
 * SummaryJson share them, so both forms report the same values.
 */
#include "renderer/report.h"

#include <algorithm>
#include <cstdio>

#include "host/tracks.h"
#include "measure/format.h"

namespace {

// The wording for the text summary; an enum value outside the switch gives an empty string.
const char* GridSourceText(GridSource source) {
  switch (source) {
    case GridSource::VideoStream: return "from the video stream";
    case GridSource::VideoAverage: return "the video's average rate (its frame rate varies)";
    case GridSource::RateOverVideo: return "--fps in place of the video's rate";
    case GridSource::Rate: return "from --fps";
    case GridSource::DefaultRate: return "the default rate (--fps sets another)";
  }
  return "";
}

// The stable key for the JSON "source" field, one for each case in GridSourceText.
const char* GridSourceKey(GridSource source) {
  switch (source) {
    case GridSource::VideoStream: return "video";
    case GridSource::VideoAverage: return "video-average";
    case GridSource::RateOverVideo: return "fps-over-video";
    case GridSource::Rate: return "fps";
    case GridSource::DefaultRate: return "default";
  }
  return "";
}

// Silent ranges {0,0} and {97,99} give "frames 0 and 97..99"; a one-frame range drops its
// "..last"; no ranges give "none".
std::string Ranges(const EdgeMarks& marks) {
  std::string text;
  for (size_t i = 0; i < marks.silent.size(); ++i) {
    const EdgeMarks::Range& range = marks.silent[i];
    text += (i == 0 ? "frames " : " and ") + std::to_string(range.first) +
            (range.first == range.last ? "" : ".." + std::to_string(range.last));
  }
  return text.empty() ? "none" : text;
}

std::string ShiftText(const RenderReport& report) {
  const int32_t offsetMs = report.trackValues[TRACK_OFFSET_MS];
  // Checked before the zero test, so an offset that was not applied is reported as such whatever
  // its value.
  if (!report.offsetApplied) return "none (the offset was not applied)";
  if (offsetMs == 0) return "none";
  // The sample count is shown as a magnitude, and the direction comes from the sign of the offset:
  // -40 ms with shiftSamples -1920 gives "-40 ms = 1920 samples earlier".
  const int64_t samples = report.shiftSamples < 0 ? -report.shiftSamples : report.shiftSamples;
  return std::to_string(offsetMs) + " ms = " + std::to_string(samples) + " samples " +
         (offsetMs > 0 ? "later" : "earlier");
}

std::string OutputText(const RenderReport& report) {
  std::string text = report.output + " (" + report.outputKind + "): ";
  // Copied streams are described only for a video input; the packet count appears only once the
  // output was written.
  if (report.input.kind == InputKind::Video && !report.copiedStreams.empty()) {
    text += std::to_string(report.copiedStreams.size()) + (report.copiedStreams.size() == 1 ? " stream" : " streams") +
            " copied packet for packet";
    if (report.written) text += " (" + std::to_string(report.copiedPackets) + " packets)";
    text += ", the sound ";
  } else {
    text += "the sound ";
  }
  text += "as " + report.outputCodec;
  // A bit rate of 192000 gives " at 192 kb/s"; lossless output (0) shows none.
  if (report.outputBitRate > 0) text += FormatValue(" at %.0f kb/s", static_cast<double>(report.outputBitRate) / 1000);
  return text;
}

// The items as a JSON array, each written by `item`.
template <typename T, typename Item>
std::string JsonArray(const std::vector<T>& items, Item item) {
  std::string out = "[";
  // Items are joined with ", " and no trailing separator; an empty vector gives "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + item(items[i]);
  return out + "]";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

// A frame number, or the word for none (a ramp frame of -1).
std::string FrameOr(int32_t frame, const char* none) { return frame < 0 ? none : std::to_string(frame); }

}  // namespace

std::string SummaryText(const RenderReport& report) {
  const MediaInput& input = report.input;
  const EdgeMarks& marks = report.marks;
  std::string text = "brisdale: " + input.path + " -> " + report.output +
                     (report.dryRun ? "  (dry run: nothing written)" : "") + "\n";
  // The length in seconds is editLength over the sample rate: 480000 samples at 48000 Hz give
  // "(10.000 s)".
  text += "  frame grid  " + FormatFrameRate(input.grid.videoRate, input.grid.videoScale) + " fps, " +
          std::to_string(input.grid.frameCount) + " frames" +
          FormatValue(" (%.3f s), ", static_cast<double>(input.editLength) / input.sound.sampleRate) +
          GridSourceText(input.gridSource) + "\n";
  text += "  sound       " + input.sound.codec + ", " + std::to_string(input.sound.sampleRate) + " Hz " +
          ChannelLayoutName(input.sound.channels, input.sound.channelMask);
  if (input.kind == InputKind::Video) text += ", stream " + std::to_string(input.audioStream);
  text += "\n";
  text += "  selection   ";
  if (marks.hasSelection) {
    text += std::to_string(marks.selectionStart) + ".." + std::to_string(marks.selectionEnd);
  } else {
    text += "none";
  }
  if (!report.presses.empty()) {
    text += " after";
    for (const PressDone& press : report.presses) {
      // The resolved frame is added only when the press was written with a '.', as a time like
      // "end@00:00:42.500"; a press given as a frame needs no repeat.
      text += " " + press.asWritten + (press.asWritten.find('.') != std::string::npos
                                           ? " (frame " + std::to_string(press.frame) + ")"
                                           : "");
    }
  }
  text += "\n";
  // Ramp and silence lines are printed only with a selection, since the edge marks come from it.
  if (marks.hasSelection) {
    text += "  ramps       ramp-in frame " + FrameOr(marks.rampIn, "none") + ", ramp-out frame " +
            FrameOr(marks.rampOut, "none") + "\n";
    text += "  silent      " + Ranges(marks) + "\n";
  }
  text += "  shift       " + ShiftText(report) + "\n";
  // Both labels are the same width, so the output description lines up with the other rows.
  text += std::string("  ") + (report.written ? "wrote       " : "would write ") + OutputText(report) + "\n";
  // The picture is listed only when it is actually in place.
  if (report.written && !report.plot.empty()) text += "  picture     " + report.plot + "\n";
  for (const std::string& note : report.notes) text += "  note: " + note + "\n";
  return text;
}

std::string WarningLines(const RenderReport& report) {
  std::string text;
  for (const std::string& warning : report.warnings) text += "brisdale: warning: " + warning + "\n";
  return text;
}

int ExitWithError(int exitStatus, const std::string& message, bool json) {
  // In JSON mode the error also goes to stdout as one object, so a reader of --json always gets
  // JSON; stdout is flushed before the message goes to stderr.
  if (json) {
    std::fputs(("{\"error\": " + JsonString(message) + "}\n").c_str(), stdout);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "brisdale: %s\n", message.c_str());
  return exitStatus;
}

bool AsksForJson(const std::vector<std::string>& args) {
  // Matches "--json" only as a whole argument, anywhere in the list.
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

int RenderAndReport(const RenderOptions& options, const std::string& errorPrefix) {
  RenderReport report;
  std::string error;
  // BadCommandLine gives exit status 2, Failed gives 1, and Done falls through to the reports and
  // status 0.
  switch (RunRender(options, report, error)) {
    case RenderStatus::BadCommandLine:
      return ExitWithError(2, errorPrefix + error, options.json);
    case RenderStatus::Failed:
      return ExitWithError(1, errorPrefix + error, options.json);
    case RenderStatus::Done:
      break;
  }
  // Warnings go to stderr even with --json or --quiet; --quiet suppresses only the text summary,
  // and JSON is written regardless of it.
  std::fputs(WarningLines(report).c_str(), stderr);
  if (options.json) {
    std::fputs(SummaryJson(report).c_str(), stdout);
  } else if (!options.quiet) {
    std::fputs(SummaryText(report).c_str(), stdout);
  }
  return 0;
}

std::string SummaryJson(const RenderReport& report) {
  const MediaInput& input = report.input;
  const EdgeMarks& marks = report.marks;
  const SoundReadStats& sound = report.sound;
  const bool video = input.kind == InputKind::Video;
  std::string j = "{";
  // Fields that exist only for a video are null for a sound file, so every input has the same
  // keys.
  j += "\"input\": {\"path\": " + JsonString(input.path) + ", \"kind\": " + JsonString(video ? "video" : "sound file") +
       ", \"container\": " + JsonString(input.container) + ", \"codec\": " + JsonString(input.sound.codec) +
       ", \"sampleRate\": " + std::to_string(input.sound.sampleRate) +
       ", \"channels\": " + std::to_string(input.sound.channels) +
       ", \"bitsPerSample\": " + std::to_string(input.sound.bitsPerSample) +
       ", \"audioStream\": " + (video ? std::to_string(input.audioStream) : "null") +
       ", \"videoCodec\": " + (video ? JsonString(input.videoCodec) : "null") +
       ", \"videoFrames\": " + (video ? std::to_string(input.videoFrames) : "null") + "}";
  j += ", \"grid\": {\"videoRate\": " + std::to_string(input.grid.videoRate) +
       ", \"videoScale\": " + std::to_string(input.grid.videoScale) +
       ", \"frameCount\": " + std::to_string(input.grid.frameCount) +
       ", \"editSamples\": " + std::to_string(input.editLength) +
       ", \"source\": " + JsonString(GridSourceKey(input.gridSource)) + "}";
  // The slider values after the render are listed next to the offset as asked, so any difference
  // between them can be seen.
  j += ", \"sliders\": {\"offsetMs\": " + std::to_string(report.trackValues[TRACK_OFFSET_MS]) +
       ", \"frontFrames\": " + std::to_string(report.trackValues[TRACK_FRONT_FRAMES]) +
       ", \"backFrames\": " + std::to_string(report.trackValues[TRACK_BACK_FRAMES]) +
       ", \"requestedOffsetMs\": " + std::to_string(report.requestedOffsetMs) + "}";
  j += ", \"presses\": " + JsonArray(report.presses, [](const PressDone& press) {
         return "{\"button\": " + JsonString(ButtonWord(press.button)) + ", \"frame\": " +
                std::to_string(press.frame) + ", \"given\": " + JsonString(press.asWritten) + "}";
       });
  j += ", \"selection\": " + (marks.hasSelection ? "{\"first\": " + std::to_string(marks.selectionStart) +
                                                       ", \"last\": " + std::to_string(marks.selectionEnd) + "}"
                                                 : std::string("null"));
  // A ramp frame of -1 becomes null, as in the text form's "none".
  j += ", \"rampIn\": " + FrameOr(marks.rampIn, "null") + ", \"rampOut\": " + FrameOr(marks.rampOut, "null");
  j += ", \"silent\": " + JsonArray(marks.silent, [](const EdgeMarks::Range& range) {
         return "[" + std::to_string(range.first) + ", " + std::to_string(range.last) + "]";
       });
  j += ", \"shiftSamples\": " + std::to_string(report.shiftSamples);
  j += std::string(", \"offsetApplied\": ") + JsonBool(report.offsetApplied);
  j += ", \"sound\": {\"silenceBeforeSound\": " + std::to_string(sound.silenceBeforeSound) +
       ", \"droppedBeforeStart\": " + std::to_string(sound.droppedBeforeStart) +
       ", \"silenceAtEnd\": " + std::to_string(sound.silenceAtEnd) +
       ", \"clippedSamples\": " + std::to_string(sound.clippedSamples) +
       ", \"gapSamples\": " + std::to_string(sound.gapSamples) +
       ", \"overlapSamples\": " + std::to_string(sound.overlapSamples) +
       ", \"damagedPackets\": " + std::to_string(sound.damagedPackets) +
       ", \"damagedSamples\": " + std::to_string(sound.damagedSamples) + "}";
  // The picture is null when none was asked for; "written" tells whether the output and picture
  // are in place.
  j += ", \"output\": {\"path\": " + JsonString(report.output) + ", \"written\": " + JsonBool(report.written) +
       ", \"kind\": " + JsonString(report.outputKind) + ", \"codec\": " + JsonString(report.outputCodec) +
       ", \"bitRate\": " + std::to_string(report.outputBitRate) + ", \"copiedStreams\": " +
       JsonArray(report.copiedStreams, [](int stream) { return std::to_string(stream); }) +
       ", \"copiedPackets\": " + std::to_string(report.copiedPackets) +
       ", \"picture\": " + (report.plot.empty() ? std::string("null") : JsonString(report.plot)) + "}";
  j += std::string(", \"dryRun\": ") + JsonBool(report.dryRun);
  // JsonString itself serves as the item writer for the string arrays.
  j += ", \"notes\": " + JsonArray(report.notes, JsonString) +
       ", \"warnings\": " + JsonArray(report.warnings, JsonString);
  return j + "}\n";
}
