#pragma once
// The command line of `brisdale render`: what the user asked for, checked for form.
//
// Only the form is checked here. Whatever needs the input file or the plug-in (frames
// and times inside the edit, slider values inside the table's ranges, streams and
// codecs that exist) is checked by RunRender once those are known.
//
// Frames and times. A frame is a whole number, counted from 0. A time has a decimal
// point or a colon: SS.fff, MM:SS[.fff] or HH:MM:SS[.fff] (up to 9 digits after the
// point), counted from the start of the edit's first frame; it stands for the frame
// shown at that moment. HH:MM:SS:FF is frame FF of those that start within that
// second. So `--select 5:40` is frames 5 to 40, `--select 5.0-40.0` the frames shown
// from 5 s up to (not including) 40 s; a time range may leave out either end
// (`5.0-` to the edit's end, `-1:00` from its start).
//
// Options take their value as the next word or after '=' (`--fps=25`); an option
// given twice is refused, but for those that add to a list (--press, --unsaved).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/output_plan.h"     // OutputRequest
#include "refhost/host_setup.h"  // Button

// A frame given by number, or by the time at which it is shown.
struct FramePoint {
  bool isTime = false;
  int64_t frame = 0;        // when !isTime; any 32-bit value (checked against the edit later)
  int64_t nanoseconds = 0;  // when isTime: from the start of the first frame, >= 0
  std::string text;         // as written, for messages
  // When isTime and >= 0: frame frameInSecond of those starting within the whole
  // second nanoseconds / 10^9 (HH:MM:SS:FF).
  int64_t frameInSecond = -1;
  bool open = false;        // a range's end left out: the edit's first or last frame
};

struct Press {
  Button button;
  FramePoint at;  // the frame the host stands on when the button is pressed
};

// The button as --press names it: "start" or "end".
const char* ButtonWord(Button button);

// --audio-stream all: every audio stream of a video is rendered.
constexpr int kEveryAudioStream = -2;

struct RenderOptions {
  std::string input;
  OutputRequest output;                   // OUTPUT, and --audio-codec
  // A frame rate that replaces the video's, or the default 30000/1001 for sound files.
  bool hasFps = false;
  int32_t videoRate = 30000;  // frame rate = videoRate / videoScale
  int32_t videoScale = 1001;
  // Slider positions; unset ones keep the table's defaults.
  std::optional<int32_t> offsetMs;
  std::optional<int32_t> frontFrames;
  std::optional<int32_t> backFrames;
  bool noSelection = false;
  // The selection, both set or both unset (the whole edit). A time range's last point
  // is exclusive: the last frame is the one shown just before it.
  std::optional<FramePoint> selectionFirst;
  std::optional<FramePoint> selectionEnd;
  std::vector<Press> presses;             // in the order given
  std::vector<int32_t> unsavedFrames;
  int audioStream = -1;                   // -1: the container's default audio stream;
                                          // kEveryAudioStream: all of them
  std::string plotPath;                   // empty: no picture
  // The frames the picture shows, both set or both unset (the whole edit); as for
  // the selection, a time range's last point is exclusive.
  std::optional<FramePoint> plotFirst;
  std::optional<FramePoint> plotEnd;
  bool quiet = false;                     // no summary, no progress
  bool json = false;                      // the summary as one JSON object on stdout
  bool dryRun = false;                    // everything but writing
  bool overwrite = false;                 // an existing output or picture may be replaced
};

// Parses the arguments that follow `render`. On failure returns false and sets error
// to a one-line message without the program's prefix.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options,
                        std::string& error);

// "N", "N/D" (positive integers), or a decimal: 29.97, 23.976, 59.94 and 119.88 are
// the NTSC rates N*1000/1001, any other decimal is exact (12.5 is 25/2). 1 to 1000
// frames per second. False for anything else.
bool ParseFrameRate(const std::string& text, int32_t& rate, int32_t& scale);

// A whole decimal number that fits 32 bits, with an optional sign; nothing else.
bool ParseInt32(const std::string& text, int32_t& value);

// A time as described above: SS.fff, MM:SS[.fff], HH:MM:SS[.fff] or HH:MM:SS:FF.
bool ParseTimePoint(const std::string& text, FramePoint& point);

// ---- Reading a command line's options, shared by the commands -------------------------

// A word that is an option: it starts with '-' and is more than that.
bool IsOptionWord(const std::string& word);

// An option word split at its first '=': "--fps=25" is "--fps" with the value "25".
// The short "-y" stands for "--overwrite".
struct OptionWord {
  std::string name;
  bool hasValue = false;
  std::string value;
};
OptionWord SplitOptionWord(const std::string& word);

// The value of the option at args[i]: the one after its '=', else the next word (and i
// moves on to it). False with error set when there is none.
bool TakeOptionValue(const OptionWord& option, const std::vector<std::string>& args, size_t& i,
                     std::string& value, std::string& error);

// Refuses an option's second appearance; `seen` holds the names met so far.
bool NoteOnce(const std::string& name, std::vector<std::string>& seen, std::string& error);

// A name for a picture: it ends in .png (any case), with a name before it.
bool IsPngFileName(const std::string& path);

// The option summary for `brisdale render --help`.
std::string RenderUsage();
