/*
 * Turns the render command's words into RenderOptions. ParseRenderOptions walks the words once: a
 * word that is not an option word is a file name; an option word is split at '=', checked for
 * repeats, tried as a switch and otherwise looked up in kValueOptions. That table's handler parses
 * the value into the options, using shared parsers for whole numbers, frame rates, times and
 * ranges. CheckCombinations runs only after every word is read, so it sees every option whatever
 * their order, and it fills in the input and output paths. Any failure stops the walk with a
 * one-line error naming the option and its value.
 */
#include "renderer/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "media/sound_file_writer.h"  // FileExtension, SoundFileExtensions

std::string RenderUsage() {
  // The leading empty std::string makes each + below a string concatenation, so the extension list
  // from SoundFileExtensions can be spliced between the literals.
  return std::string() +
    "usage: brisdale render INPUT OUTPUT [options]\n"
    "\n"
    "INPUT is a sound file (WAV, FLAC, AIFF, ...) or a video with sound (MP4, MOV, MKV, ...).\n"
    "A video keeps its container, its picture and every other stream as they are; only the\n"
    "chosen sound stream is rendered and encoded again. OUTPUT's extension picks the format:\n"
    "the input's for a video (or .wav, .flac, ... for its sound alone); for a sound file\n"
    + SoundFileExtensions() + ".\n"
    "\n"
    "  --offset-ms N          the \"sound offset\" slider, -599..599 ms; positive delays the sound\n"
    "  --front N              ramp-in frame = selection start + N - 1 (0..100)\n"
    "  --back N               ramp-out frame = selection end - N + 1 (0..100)\n"
    "  --select FIRST:LAST    the selection, frames inclusive (default: the whole edit)\n"
    "  --select T1-T2         the frames shown from time T1 up to T2\n"
    "  --no-selection         the host reports no selection\n"
    "  --press start@F|T      press the start or end button while the host stands on frame F\n"
    "  --press end@F|T        (or the frame shown at time T); repeatable, in the order given\n"
    "  --unsaved F,G,...      frames the host reports as not saved\n"
    "  --fps RATE             frame rate: N, N/D, or 29.97, 23.976, 59.94 (N*1000/1001);\n"
    "                         default: the video's own, 30000/1001 for a sound file\n"
    "  --audio-stream N|all   a video's audio stream to render, by its stream number; all: every\n"
    "                         one, with the same settings\n"
    "  --audio-codec NAME     encode the sound as NAME (flac, pcm, aac, opus, mp3, vorbis, ...)\n"
    "                         instead of the input's codec\n"
    "  --plot FILE.png        draw the waveform before and after (a video's frames above it)\n"
    "  --plot-range FIRST:LAST | T1-T2\n"
    "                         draw only these frames (default: the whole edit)\n"
    "  -y, --overwrite        replace an existing OUTPUT (and picture); without it they are\n"
    "                         refused. A file you may not write to is refused even so\n"
    "  --json                 print what was done as one JSON object on standard output\n"
    "  --dry-run              say what would be done, write nothing\n"
    "  --quiet                no summary and no progress (warnings still show)\n"
    "\n"
    "An option's value follows it or an '=' (--fps=25). Each option may be given once, but\n"
    "--press and --unsaved, which add up. Frames count from 0. A time has a decimal point\n"
    "or a colon: SS.fff, MM:SS[.fff], HH:MM:SS[.fff], from the start of the first frame, or\n"
    "HH:MM:SS:FF, frame FF of those that start in that second; e.g. --press end@42.5 or\n"
    "--select 00:00:05-00:01:00. A time range may leave out an end: 5.0- runs to the end,\n"
    "-1:00 from the start. Exit status: 0 done, 1 failed, 2 a command line that cannot be used.\n";
}

// Used both to write a button's name and, in HandlePress, to recognise it, so the two spellings
// cannot drift apart.
const char* ButtonWord(Button button) { return button == Button::Start ? "start" : "end"; }

bool ParseInt32(const std::string& text, int32_t& value) {
  // The digits are checked before strtoll, so leading spaces, "0x" or trailing text that strtoll
  // would otherwise skip or stop at are refused; one sign is allowed, e.g. "+7" gives 7 and a lone
  // "-" fails.
  if (text.empty()) return false;
  size_t digitsFrom = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digitsFrom == text.size()) return false;
  for (size_t i = digitsFrom; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // ERANGE covers values beyond long long; the explicit bounds cover the rest, e.g. "3000000000"
  // parses but exceeds INT32_MAX and is refused.
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

namespace {

// Frame rates the host's frame arithmetic and the plug-in's per-frame buffers stay
// sensible for: from 1 to 1000 frames per second, parts up to a million.
constexpr int32_t kMaxRatePart = 1000000;

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// AllDigits refuses any sign, so a rate part is 1 to kMaxRatePart, never zero or negative.
bool ParsePositive(const std::string& text, int32_t& value) {
  return AllDigits(text) && ParseInt32(text, value) && value > 0 && value <= kMaxRatePart;
}

// rate/scale frames per second lies from 1 to 1000, checked without division, e.g. 30000/1001:
// 1001 <= 30000 <= 1001000.
bool InRateRange(int64_t rate, int64_t scale) { return rate >= scale && rate <= 1000 * scale; }

// "29.97" and the like: an NTSC rate when it is one to the digits given, else exact.
bool ParseDecimalRate(const std::string& text, int32_t& rate, int32_t& scale) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = text.substr(dot + 1);
  // Called only when the text has a dot; an empty side (".5", "30."), a second dot or a sign fails
  // AllDigits. The digit limits keep whole * 10^6 + fraction well inside int64.
  if (!AllDigits(whole) || !AllDigits(fraction) || fraction.size() > 6 || whole.size() > 4) return false;
  int64_t denominator = 1;
  for (size_t i = 0; i < fraction.size(); ++i) denominator *= 10;
  // E.g. "29.97": denominator 100, numerator 2997, value 29.97.
  const int64_t numerator = std::stoll(whole) * denominator + std::stoll(fraction);
  const double value = static_cast<double>(numerator) / static_cast<double>(denominator);
  // The whole number the value would be if it were N*1000/1001: 29.97 * 1.001 = 29.99997, rounded
  // to 30.
  const int64_t ntscBase = std::llround(value * 1.001);
  // Only a value with a nonzero fraction can be NTSC: 30 * 1000 / 1001 = 29.97003 lies within
  // 0.0015 of 29.97, so "29.97" becomes 30000/1001, and "23.976" becomes 24000/1001 the same way.
  if (numerator % denominator != 0 &&
      std::fabs(value - static_cast<double>(ntscBase) * 1000.0 / 1001.0) < 0.0015) {
    if (!InRateRange(ntscBase * 1000, 1001)) return false;
    rate = static_cast<int32_t>(ntscBase * 1000);
    scale = 1001;
    return true;
  }
  // Otherwise the decimal is taken exactly and reduced: "25.0" is 250/10, which is 25/1; "12.5" is
  // 125/10, which is 25/2 (13 * 1000/1001 is too far from 12.5 for NTSC).
  const int64_t divisor = std::gcd(numerator, denominator);
  if (numerator == 0 || !InRateRange(numerator / divisor, denominator / divisor)) return false;
  rate = static_cast<int32_t>(numerator / divisor);
  scale = static_cast<int32_t>(denominator / divisor);
  return true;
}

// "5:40" (frames), the form FIRST:LAST.
bool ParseFramePoint(const std::string& text, FramePoint& point) {
  int32_t frame = 0;
  // Any int32 is taken here, sign included; nothing in this function checks it against the edit's
  // frames.
  if (!ParseInt32(text, frame)) return false;
  point = FramePoint{};
  point.frame = frame;
  point.text = text;
  return true;
}

bool LooksLikeTime(const std::string& text) { return text.find_first_of(".:") != std::string::npos; }

// A frame number, or a time when it has a decimal point or a colon.
bool ParseFrameOrTime(const std::string& text, FramePoint& point) {
  return LooksLikeTime(text) ? ParseTimePoint(text, point) : ParseFramePoint(text, point);
}

// One end of a time range: a time, or nothing for the edit's own end.
bool ParseRangeEnd(const std::string& text, FramePoint& point) {
  // An empty side of a T1-T2 range is an open end: "5.0-" runs to the end, "-1:00" starts at the
  // start.
  if (text.empty()) {
    point = FramePoint{};
    point.isTime = true;
    point.open = true;
    return true;
  }
  // A non-empty end must look like a time, so "5-10" is refused; frame ranges use only the colon
  // form.
  return LooksLikeTime(text) && ParseTimePoint(text, point);
}

// ---- One handler per option that takes a value --------------------------------------

using ValueHandler = bool (*)(const std::string& name, const std::string& value, RenderOptions& options,
                              std::string& error);

bool HandleFps(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  // ParseFrameRate writes videoRate and videoScale only on success, so a bad value leaves them as
  // they were.
  if (!ParseFrameRate(value, options.videoRate, options.videoScale)) {
    error = name + ": '" + value + "' is not a frame rate (N, N/D or a decimal such as 29.97; 1 to 1000 fps)";
    return false;
  }
  options.hasFps = true;
  return true;
}

bool HandleSlider(const std::string& name, const std::string& value, std::optional<int32_t>& slot,
                  std::string& error) {
  int32_t parsed = 0;
  if (!ParseInt32(value, parsed)) {
    error = name + ": '" + value + "' is not a whole number";
    return false;
  }
  // Any whole number is stored; the slider ranges in the usage text are not checked here.
  slot = parsed;
  return true;
}

bool HandleOffset(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  return HandleSlider(name, value, options.offsetMs, error);
}
bool HandleFront(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  return HandleSlider(name, value, options.frontFrames, error);
}
bool HandleBack(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  return HandleSlider(name, value, options.backFrames, error);
}

// FIRST:LAST (frames) or T1-T2 (times, the second after the first; either may be
// left out).
bool ParseRange(const std::string& name, const std::string& value, std::optional<FramePoint>& first,
                std::optional<FramePoint>& end, std::string& error) {
  FramePoint from;
  FramePoint to;
  bool parsed = false;
  // Any dash makes the value a time range, so "-3:5" reads as an open start up to the time 3:05,
  // not as frames.
  const size_t dash = value.find('-');
  if (dash != std::string::npos) {
    // T1-T2: times contain no '-', so the one dash splits them.
    parsed = value.find('-', dash + 1) == std::string::npos && value.size() > 1 &&
             ParseRangeEnd(value.substr(0, dash), from) && ParseRangeEnd(value.substr(dash + 1), to);
  } else {
    const size_t colon = value.find(':');
    parsed = colon != std::string::npos && ParseFramePoint(value.substr(0, colon), from) &&
             ParseFramePoint(value.substr(colon + 1), to);
  }
  if (!parsed) {
    error = name + ": '" + value + "' is not FIRST:LAST (frame numbers) or T1-T2 (times such as 00:00:05.000)";
    return false;
  }
  // Times of the same form are compared here; a frame within a second only once the
  // frame rate is known.
  const bool comparable = from.isTime && !from.open && !to.open && from.frameInSecond < 0 && to.frameInSecond < 0;
  if (comparable && to.nanoseconds <= from.nanoseconds) {
    error = name + ": " + to.text + " does not come after " + from.text;
    return false;
  }
  first = from;
  end = to;
  return true;
}

bool HandleSelect(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  return ParseRange(name, value, options.selectionFirst, options.selectionEnd, error);
}

bool HandlePlotRange(const std::string& name, const std::string& value, RenderOptions& options,
                     std::string& error) {
  return ParseRange(name, value, options.plotFirst, options.plotEnd, error);
}

bool HandlePress(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  const size_t at = value.find('@');
  const std::string which = value.substr(0, at);
  // Any word but "end" first becomes Start; the check on the next line then refuses words other
  // than "start", e.g. "stop@3".
  Press press{which == ButtonWord(Button::End) ? Button::End : Button::Start, {}};
  const bool known = which == ButtonWord(press.button);
  // Without '@', `which` is the whole value; the npos test refuses it even if it reads "start".
  if (at == std::string::npos || !known || !ParseFrameOrTime(value.substr(at + 1), press.at)) {
    error = name + ": '" + value + "' is not start@FRAME, end@FRAME, start@TIME or end@TIME";
    return false;
  }
  options.presses.push_back(press);
  return true;
}

bool HandleUnsaved(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  size_t from = 0;
  while (true) {
    const size_t comma = value.find(',', from);
    int32_t frame = 0;
    // An empty piece, as in "3,,4" or a trailing comma, fails ParseInt32; for the last piece comma
    // is npos and substr takes the rest of the value.
    if (!ParseInt32(value.substr(from, comma - from), frame)) {
      error = name + ": '" + value + "' is not a list of frame numbers (F,G,...)";
      return false;
    }
    // Numbers are appended as they parse, and given more than once the option adds to the same
    // list.
    options.unsavedFrames.push_back(frame);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

bool HandleAudioStream(const std::string& name, const std::string& value, RenderOptions& options,
                       std::string& error) {
  int32_t stream = 0;
  // "all" is checked before digits so it sets both the chosen stream and the output's every-stream
  // flag.
  if (value == "all") {
    options.audioStream = kEveryAudioStream;
    options.output.everyAudioStream = true;
    return true;
  }
  // AllDigits refuses a sign, so the stream number is never negative.
  if (!AllDigits(value) || !ParseInt32(value, stream)) {
    error = name + ": '" + value + "' is not a stream number (0, 1, 2, ...) or all";
    return false;
  }
  options.audioStream = stream;
  return true;
}

bool HandleAudioCodec(const std::string& name, const std::string& value, RenderOptions& options,
                      std::string& error) {
  // Only an empty name, as from "--audio-codec=", is refused here; whether the codec exists is not
  // checked in this file.
  if (value.empty()) {
    error = name + " needs a codec name";
    return false;
  }
  options.output.audioCodec = value;
  return true;
}

bool HandlePlot(const std::string& name, const std::string& value, RenderOptions& options, std::string& error) {
  if (!IsPngFileName(value)) {
    error = name + ": '" + value + "' is not a .png file name";
    return false;
  }
  options.plotPath = value;
  return true;
}

struct ValueOption {
  const char* name;
  ValueHandler handle;
};
// Looked up by linear search on the exact name; names are distinct, so the order does not matter.
const ValueOption kValueOptions[] = {
    {"--fps", HandleFps},           {"--offset-ms", HandleOffset},     {"--front", HandleFront},
    {"--back", HandleBack},         {"--select", HandleSelect},        {"--press", HandlePress},
    {"--unsaved", HandleUnsaved},   {"--audio-stream", HandleAudioStream},
    {"--audio-codec", HandleAudioCodec}, {"--plot", HandlePlot}, {"--plot-range", HandlePlotRange},
};

// Options that add to a list, and so may be given more than once.
bool IsRepeatable(const std::string& name) { return name == "--press" || name == "--unsaved"; }

// Options that are switches.
bool HandleSwitch(const std::string& name, RenderOptions& options) {
  // An assignment of true yields true, so a recognised switch returns true and anything else falls
  // through to false.
  if (name == "--no-selection") return options.noSelection = true;
  if (name == "--quiet") return options.quiet = true;
  if (name == "--json") return options.json = true;
  if (name == "--dry-run") return options.dryRun = true;
  if (name == "--overwrite") return options.overwrite = true;
  return false;
}

bool CheckCombinations(const std::vector<std::string>& files, RenderOptions& options, std::string& error) {
  // selectionFirst is set only by --select, so its presence means --select was given.
  if (options.noSelection && options.selectionFirst) {
    error = "--select and --no-selection exclude each other";
    return false;
  }
  if (options.plotFirst && options.plotPath.empty()) {
    error = "--plot-range needs --plot";
    return false;
  }
  // Exactly two file names, INPUT then OUTPUT in the order given, wherever the options sit between
  // them.
  if (files.size() != 2) {
    error = "render needs INPUT and OUTPUT (got " + std::to_string(files.size()) + " file names)";
    return false;
  }
  options.input = files[0];
  options.output.path = files[1];
  return true;
}

}  // namespace

bool ParseTimePoint(const std::string& text, FramePoint& point) {
  // Up to four parts split at colons: hours, minutes, seconds (all but the first below
  // 60), and a frame within the second; a fraction only on the seconds.
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    // Each split leaves one part per colon-separated field, e.g. "1:05.25" gives "1" and "05.25".
    const size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  const bool withFrame = parts.size() == 4;
  // More than four parts, or a single part without a dot (a bare number, which is a frame), is not
  // a time.
  if (parts.size() > 4 || (parts.size() == 1 && text.find('.') == std::string::npos)) return false;
  // The seconds are the third part of HH:MM:SS:FF and the last part otherwise; a fraction is split
  // off them and refused with a frame part.
  std::string& seconds = parts[withFrame ? 2 : parts.size() - 1];
  std::string fraction;
  const size_t dot = seconds.find('.');
  if (dot != std::string::npos) {
    fraction = seconds.substr(dot + 1);
    seconds.resize(dot);
    if (withFrame || !AllDigits(fraction) || fraction.size() > 9) return false;
  }
  int64_t wholeSeconds = 0;
  // Hours, minutes and seconds fold into seconds, each part after the first below 60: "1:05" is 1
  // * 60 + 5 = 65, while a leading part may be any size up to nine digits.
  for (size_t i = 0; i < 3 && i < parts.size() - (withFrame ? 1 : 0); ++i) {
    if (!AllDigits(parts[i]) || parts[i].size() > 9) return false;
    const int64_t value = std::stoll(parts[i]);
    if (i > 0 && value >= 60) return false;
    wholeSeconds = wholeSeconds * 60 + value;
  }
  // A hundred years is about 3.2e9 seconds, which keeps the nanosecond total below int64's limit
  // of about 9.2e18.
  if (wholeSeconds > 100LL * 3600 * 24 * 365) return false;
  // -1 marks a time with no frame part; ParseRange relies on this to know which times it can
  // compare.
  int64_t frameInSecond = -1;
  if (withFrame) {
    if (!AllDigits(parts[3]) || parts[3].size() > 4) return false;
    frameInSecond = std::stoll(parts[3]);
  }
  int64_t fractionNanoseconds = fraction.empty() ? 0 : std::stoll(fraction);
  // The fraction is scaled to nine digits: "25" becomes 250000000, so "1:05.25" is 65250000000 ns.
  for (size_t i = fraction.size(); i < 9; ++i) fractionNanoseconds *= 10;
  point = FramePoint{};
  point.isTime = true;
  point.nanoseconds = wholeSeconds * 1000000000 + fractionNanoseconds;
  point.frameInSecond = frameInSecond;
  point.text = text;
  return true;
}

bool IsOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

OptionWord SplitOptionWord(const std::string& word) {
  OptionWord option;
  // Only "--" words split at '='; "-y=1" stays whole and is reported as an unknown option.
  const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
  option.name = word.substr(0, equals);
  if (equals != std::string::npos) {
    option.hasValue = true;
    option.value = word.substr(equals + 1);
  }
  // The alias is mapped after splitting, so "-y" and "--overwrite" count as the same option for
  // NoteOnce and "-y --overwrite" is given twice.
  if (option.name == "-y") option.name = "--overwrite";
  return option;
}

bool TakeOptionValue(const OptionWord& option, const std::vector<std::string>& args, size_t& i,
                     std::string& value, std::string& error) {
  if (option.hasValue) {
    value = option.value;
    return true;
  }
  if (i + 1 >= args.size()) {
    error = option.name + " needs a value";
    return false;
  }
  // The next word is taken even if it starts with '-', so "--offset-ms -20" works; advancing i
  // makes the caller's loop skip it.
  value = args[++i];
  return true;
}

bool NoteOnce(const std::string& name, std::vector<std::string>& seen, std::string& error) {
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
    error = name + " is given twice";
    return false;
  }
  seen.push_back(name);
  return true;
}

bool IsPngFileName(const std::string& path) {
  // A name such as ".png" is all stem to std::filesystem, and so has no extension.
  return FileExtension(path) == "png";
}

bool ParseFrameRate(const std::string& text, int32_t& rate, int32_t& scale) {
  // A dot sends the whole text to the decimal form, so "30000.0/1001" fails there instead of being
  // read as N/D.
  if (text.find('.') != std::string::npos) return ParseDecimalRate(text, rate, scale);
  const size_t slash = text.find('/');
  int32_t parsedRate = 0;
  int32_t parsedScale = 1;
  // With no slash, substr takes the whole text; "25/" and "/5" fail because an empty part is not
  // digits.
  if (!ParsePositive(text.substr(0, slash), parsedRate)) return false;
  if (slash != std::string::npos && !ParsePositive(text.substr(slash + 1), parsedScale)) return false;
  if (!InRateRange(parsedRate, parsedScale)) return false;
  rate = parsedRate;
  scale = parsedScale;
  return true;
}

bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options,
                        std::string& error) {
  std::vector<std::string> files;
  std::vector<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is not an option word (IsOptionWord needs a second character), so it is taken as
    // a file name.
    if (!IsOptionWord(arg)) {
      files.push_back(arg);
      continue;
    }
    const OptionWord word = SplitOptionWord(arg);
    // Repeats are caught before the name is known to exist, so an unknown option given twice
    // reports "given twice" rather than "unknown".
    if (!IsRepeatable(word.name) && !NoteOnce(word.name, seen, error)) return false;
    if (HandleSwitch(word.name, options)) {
      // "--quiet=1" has already set the switch when this error is returned.
      if (!word.hasValue) continue;
      error = word.name + " takes no value";
      return false;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& known : kValueOptions) {
      if (word.name == known.name) option = &known;
    }
    if (option == nullptr) {
      error = "unknown option " + word.name;
      return false;
    }
    std::string value;
    if (!TakeOptionValue(word, args, i, value, error) || !option->handle(word.name, value, options, error)) {
      return false;
    }
  }
  // The combination checks run once, after the last word, so --plot-range before --plot is
  // accepted.
  return CheckCombinations(files, options, error);
}
