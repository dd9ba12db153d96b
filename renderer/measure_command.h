#pragma once
// `brisdale measure CLIP`: how much later a recording's sound comes than its picture,
// and the "音ずれ" value that puts it back.
//
//   - flash-beep (the default): CLIP is a recording of a sync-test pattern, whose
//     picture flashes and whose sound beeps for each flash. The flashes come from the
//     decoded pictures' brightness, the beeps' onsets from the sound, and the lag from
//     the two trains aligned as a whole (measure/flash_beep.h).
//   - event (--event-frame F, --event-time T): the picture shows a sync mark (a clap
//     closing, a slate, a leader's pop) there; the sound's onsets near each are
//     aligned with them as beeps with flashes (measure/flash_beep.h).
//   - reference (--reference REF): REF's sound is known to be in sync with CLIP's
//     picture; the lag is how much later CLIP's sound comes than REF's, from their
//     cross-correlation (measure/correlation.h), REF resampled to CLIP's rate.
//
// With --apply OUTPUT, CLIP is then rendered with the offset found, exactly as
// `brisdale render CLIP OUTPUT --offset-ms N [render options]` would.

#include <cstdint>
#include <string>
#include <vector>

#include "measure/correlation.h"
#include "measure/flash_beep.h"
#include "measure/flashes.h"
#include "measure/report.h"
#include "media/media_input.h"
#include "renderer/options.h"

extern const char kMeasureUsage[];

struct MeasureOptions {
  std::string clip;
  std::string reference;          // empty: the flash-beep method
  int audioStream = -1;           // CLIP's sound: -1 the container's default audio stream
  int32_t searchMs = 2000;        // lags looked at: -searchMs .. +searchMs (1000 for events,
                                  // unless given)
  std::vector<int32_t> eventFrames;      // --event-frame: frames that show a sync mark
  std::vector<int64_t> eventNanoseconds; // --event-time: times that do, from the first frame
  bool json = false;              // one JSON object on stdout, nothing else there
  std::string plotPath;           // empty: no picture
  std::string applyPath;          // empty: nothing rendered
  RenderOptions render;           // with --apply: CLIP into applyPath as the render options
                                  // after it say; the offset is set once it is found
  bool quiet = false;             // no progress
  bool overwrite = false;         // an existing picture or OUTPUT may be replaced
  // --region X,Y,W,H: where the flashes are, as fractions of the picture (all four at
  // most 1) or in pixels; regionSet false: anywhere.
  bool regionSet = false;
  bool regionInPixels = false;
  double regionValues[4] = {0, 0, 1, 1};
};

// Parses the arguments after `measure`. False with a one-line error.
bool ParseMeasureOptions(const std::vector<std::string>& args, MeasureOptions& options,
                         std::string& error);

// Everything a measurement found, for what is said, the picture and the demo.
struct MeasureResult {
  std::string failure;        // when not found: why, one line
  Measurement measurement;    // when found; its method and the slider's reach also when not
  MediaInput clip;
  MediaInput reference;       // the reference method only
  // Flash-beep: every frame's brightness by cells, the flashes (with the region they
  // were timed from and its brightness per frame), the onsets, their alignment.
  // Events: the frames' times from the same cells, the events in place of the flashes.
  CellSeries cells;
  FlashSearch flashes;
  std::vector<double> onsets;
  std::vector<double> onsetPowers;  // events only: how loud each onset is
  FlashBeepAlignment alignment;
  // Reference: the correlation and its peak.
  CorrelationPeak peak;
};

enum class MeasureStatus {
  Found,
  NoAnswer,        // the measurement found no lag it can stand by: exit status 1
  BadCommandLine,  // exit status 2
  Failed,          // a file could not be read or written: exit status 1
};

// Measures as the options say; with --plot, also draws the picture. error: one line,
// for BadCommandLine and Failed.
MeasureStatus RunMeasure(const MeasureOptions& options, MeasureResult& result, std::string& error);

// `brisdale measure ARGS`, as main runs it: measures, says what it found, applies it
// if asked; returns the exit status.
int MeasureCommand(const std::vector<std::string>& args);
