#pragma once
// `brisdale render`: an edit through the plug-in, as a host renders it.
//
// The input becomes the reference host's edit: a sound file, or a video whose frame
// grid and sound the media layer reads (media/media_input.h). The host lays out the
// sliders and the selection, opens the settings window (MSG_WINDOW_INIT), carries out
// the button presses one by one, each on the frame it stands on, renders every frame
// in order, and closes the window (MSG_WINDOW_EXIT). The plug-in is reached through
// GetFilterTable and the host's calls only.
//
// The edit's sound streams through a window (renderer/sound_window.h): it is decoded
// just ahead of the frame being rendered, as far as the plug-in's gather reads, and
// the rendered frames are written behind, so memory does not grow with the length.
// A press previews its frame before the render; the host serves that preview from a
// window of its own, opened at the press's frame by seeking in the input.
//
// The output is written aside (media/pending_file.h) and put in place at the end: a
// failed or interrupted run leaves no file behind, and an old one as it was. An
// existing output or picture is replaced only with --overwrite.

#include <cstdint>
#include <string>
#include <vector>

#include "host/tracks.h"
#include "media/edit_sound.h"
#include "media/media_input.h"
#include "renderer/options.h"

// Where the plug-in's edge rules put silence and ramps, from the selection and the
// slider values that the host holds after the presses.
struct EdgeMarks {
  bool hasSelection = false;
  int32_t selectionStart = 0;
  int32_t selectionEnd = 0;
  int32_t rampIn = -1;   // -1: no frame of the edit gets that ramp
  int32_t rampOut = -1;
  struct Range {
    int32_t first;
    int32_t last;  // inclusive
  };
  std::vector<Range> silent;  // within 0..frameCount-1, in frame order
};

EdgeMarks EdgeMarksFor(bool hasSelection, int32_t selectionStart, int32_t selectionEnd,
                       int32_t frontFrames, int32_t backFrames, int32_t frameCount);

// A press as carried out: the frame it was resolved to.
struct PressDone {
  Button button;
  int32_t frame;
  std::string asWritten;  // "end@00:00:42.500"
};

// What a render did, for the summary, --json and the demo.
struct RenderReport {
  MediaInput input;              // the input as opened: kind, sound, frame grid, notes
  std::string output;
  std::string plot;              // empty: none
  bool dryRun = false;
  bool written = false;          // the output (and picture) are in place

  int32_t requestedOffsetMs = 0; // the slider as asked
  int32_t trackValues[TRACK_COUNT] = {};  // the sliders after the render, by TRACK_*
  std::vector<PressDone> presses;
  EdgeMarks marks;               // selection, ramps and silence after the presses
  int64_t shiftSamples = 0;      // the offset in samples per channel; positive: later
  bool offsetApplied = true;

  // What was written.
  std::string outputKind;        // "WAV (Microsoft) sound file", "MP4 (MPEG-4 Part 14)"
  std::string outputCodec;       // "pcm_s16le", "aac", ...
  int64_t outputBitRate = 0;     // bits per second of a lossy encoder; 0 lossless
  std::vector<int> copiedStreams;
  int64_t copiedPackets = 0;
  std::vector<std::string> leftOut;

  SoundReadStats sound;          // what placing and converting the sound took
  bool everyFrameSilent = false;

  std::vector<std::string> notes;     // decisions the user should know of
  std::vector<std::string> warnings;  // things that are likely not what the user wanted
};

enum class RenderStatus {
  Done,
  BadCommandLine,  // a value the input or the plug-in does not allow: exit status 2
  Failed,          // exit status 1
};

// Renders as the options say. On failure sets error to one line (no trailing newline)
// and leaves no output file behind, nor a changed old one. The report is filled as
// far as the render came.
RenderStatus RunRender(const RenderOptions& options, RenderReport& report, std::string& error);
