#include "fuzz/host_session.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/tracks.h"
#include "refhost/host_setup.h"
#include "selection/button_ids.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// The edit's sound stays below this many samples per channel, and below this many frames.
constexpr int64_t kMostEditSamples = 6000;
constexpr int64_t kMostEditFrames = 2000;
// Rates that the plug-in would accept but that would make it gather this many frames
// or this much memory are replaced by ordinary ones: valid, but slow and large.
constexpr double kMostGatherFrames = 4096;
constexpr double kMostGatherBytes = 64.0 * 1024 * 1024;

constexpr int kMostSteps = 48;

// A 32-bit value that is often a limit or a small number, else anything.
int32_t HostileInt(FuzzedDataProvider& in) {
  static const int32_t kPicks[] = {0, 1, -1, 2, kMax32, kMin32, kMax32 - 1, kMin32 + 1, 100, 101};
  if (in.ConsumeBool()) return in.PickValueInArray(kPicks);
  return in.ConsumeIntegral<int32_t>();
}

// ---- Rates ---------------------------------------------------------------------------

struct Rates {
  int32_t videoRate, videoScale, audioRate;
};

// How many frames and bytes a correct gather of these rates takes for an offset, as a
// host that knows only the rates would reckon it: the frames covering 599 ms or the
// shift, whichever is more, each with room for one frame's longest length.
double GatherBytes(const Rates& rates, int32_t channels, int32_t offsetMs, double* frames) {
  const double frameRate = static_cast<double>(rates.videoRate) / rates.videoScale;
  const double samplesPerFrame = static_cast<double>(rates.audioRate) / frameRate;
  const double byRule = 1 + std::floor(599 / frameRate);
  const double byShift = std::ceil(offsetMs * 0.001 * frameRate) + 1;
  *frames = byRule > byShift ? byRule : byShift;
  return *frames * (std::ceil(samplesPerFrame) + 1) * channels * 2;
}

// Rates the plug-in gathers cheaply at every offset, refuses at every offset (no
// buffer that large can exist in 32 bits), or neither: valid, but too slow and large
// to run on every input.
enum class RatesClass { Cheap, Refused, Costly };

RatesClass Classify(const Rates& rates, int32_t channels) {
  double frames = 0;
  if (GatherBytes(rates, channels, 1, &frames) > 2.2e9) return RatesClass::Refused;
  const double bytes = GatherBytes(rates, channels, 599, &frames);
  if (frames <= kMostGatherFrames && bytes <= kMostGatherBytes) return RatesClass::Cheap;
  return RatesClass::Costly;
}

Rates PickEditRates(FuzzedDataProvider& in, int32_t channels) {
  static const Rates kOrdinary[] = {
      {30, 1, 8000},      {25, 1, 8000},       {30000, 1001, 48000}, {24000, 1001, 48000},
      {60, 1, 48000},     {60000, 1001, 44100}, {50, 1, 44100},      {24, 1, 96000},
      {10, 1, 8000},      {1, 1, 100},         {1000, 1, 8000},     {120, 1, 11025}};
  Rates rates = in.PickValueInArray(kOrdinary);
  if (in.ConsumeBool()) {
    // Any positive rates, limits included: the frames can be huge or shorter than a sample.
    auto positive = [&in]() {
      const int32_t value = HostileInt(in);
      return value > 0 ? value : (value == kMin32 ? kMax32 : (value == 0 ? 1 : -value));
    };
    const Rates wild = {positive(), positive(), positive()};
    if (Classify(wild, channels) != RatesClass::Costly) rates = wild;
  }
  return rates;
}

// ---- The edit ------------------------------------------------------------------------

// The edit: its rates and channels from the input, a few thousand samples at most,
// and no more frames than the host can keep track of cheaply.
Edit MakeEdit(FuzzedDataProvider& in) {
  static const int32_t kChannels[] = {1, 2, 2, 1, 3, 6};
  Edit edit;
  edit.channels = in.PickValueInArray(kChannels);
  const Rates rates = PickEditRates(in, edit.channels);
  edit.videoRate = rates.videoRate;
  edit.videoScale = rates.videoScale;
  edit.audioRate = rates.audioRate;

  int64_t length = in.ConsumeIntegralInRange<int64_t>(0, kMostEditSamples);
  // Frames shorter than a few samples: keep the count of frames small. A frame holds
  // perScale / videoRate samples; below kMostEditSamples / kMostEditFrames of them the
  // product perScale * kMostEditFrames stays far inside 64 bits.
  const int64_t perScale = static_cast<int64_t>(rates.audioRate) * rates.videoScale;
  if (perScale / rates.videoRate < kMostEditSamples / kMostEditFrames) {
    length = std::min(length, perScale * kMostEditFrames / rates.videoRate);
  }

  edit.samples.resize(static_cast<size_t>(length * edit.channels));
  const uint8_t pattern = in.ConsumeIntegral<uint8_t>() % 4;
  uint32_t state = in.ConsumeIntegral<uint32_t>() | 1u;
  for (size_t i = 0; i < edit.samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    int16_t value = 0;
    switch (pattern) {
      case 0: value = static_cast<int16_t>(state >> 16); break;                // noise
      case 1: value = (state >> 31) ? 32767 : -32768; break;                   // the extremes
      case 2: value = static_cast<int16_t>(static_cast<int32_t>(i % 2000) * 31 - 31000); break;
      default: value = static_cast<int16_t>(static_cast<int32_t>(i) + 1); break;  // positions
    }
    edit.samples[i] = value;
  }
  return edit;
}

// ---- Values ----------------------------------------------------------------------------

int32_t SliderValue(FuzzedDataProvider& in, int32_t lowest, int32_t highest) {
  if (in.ConsumeIntegralInRange<int>(0, 3) != 0) return in.ConsumeIntegralInRange<int32_t>(lowest, highest);
  return HostileInt(in);  // out of range as often as not
}

int32_t FrameNumber(FuzzedDataProvider& in, int32_t frameCount) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return HostileInt(in);
    case 1: return frameCount + in.ConsumeIntegralInRange<int32_t>(-2, 0);
    case 2: return in.ConsumeIntegralInRange<int32_t>(-1, 1);
    default: return frameCount > 0 ? in.ConsumeIntegralInRange<int32_t>(0, frameCount - 1) : 0;
  }
}

// ---- Steps that change the host ---------------------------------------------------------

void SetSliders(FuzzedDataProvider& in, ReferenceHost& host) {
  HostSettings settings = SettingsOf(host);
  settings.sliders[TRACK_FRONT_FRAMES] = SliderValue(in, 0, 100);
  settings.sliders[TRACK_BACK_FRAMES] = SliderValue(in, 0, 100);
  settings.sliders[TRACK_OFFSET_MS] = SliderValue(in, -599, 599);
  ApplySettings(host, settings);
}

void SetSelection(FuzzedDataProvider& in, ReferenceHost& host) {
  const int32_t frames = host.frameCount();
  HostSettings settings = SettingsOf(host);
  HostSelection& selection = settings.selection;
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      selection = {HostSelection::None, 0, 0};
      break;
    case 1: {  // reversed
      int32_t first = FrameNumber(in, frames);
      first = first == kMin32 ? kMin32 + 1 : first;
      const int64_t last = std::max<int64_t>(kMin32, int64_t{first} - in.ConsumeIntegralInRange<int32_t>(1, 5));
      selection = {HostSelection::Frames, first, static_cast<int32_t>(last)};
      break;
    }
    case 2: {  // at the 32-bit limits
      const int32_t first = in.ConsumeBool() ? kMin32 : kMax32;
      const int32_t last = in.ConsumeBool() ? kMin32 : kMax32;
      selection = {HostSelection::Frames, first, last};
      break;
    }
    default: {
      const int32_t first = FrameNumber(in, frames);
      const int32_t last = FrameNumber(in, frames);
      selection = {HostSelection::Frames, first, last};
    }
  }
  ApplySettings(host, settings);
}

void SetAnswers(FuzzedDataProvider& in, ReferenceHost& host) {
  static const int32_t kAnswers[] = {0, 1, 2, -1, kMax32, kMin32};
  HostSettings settings = SettingsOf(host);
  settings.unsavedAnswer = in.PickValueInArray(kAnswers);
  settings.isFilterActiveAnswer = in.PickValueInArray(kAnswers);
  settings.unsavedFrames.clear();
  const int count = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < count; ++i) settings.unsavedFrames.insert(FrameNumber(in, host.frameCount()));
  ApplySettings(host, settings);
}

void SetFileInfo(FuzzedDataProvider& in, ReferenceHost& host, Scenario& scenario) {
  static const int32_t kAnswers[] = {1, 1, 1, 0, 2, -1, kMax32};
  host.getFileInfoAnswer = in.PickValueInArray(kAnswers);
  FileInfo info = {};
  info.videoRate = host.edit.videoRate;
  info.videoScale = host.edit.videoScale;
  info.audioRate = host.edit.audioRate;
  scenario.fileInfoSound = true;
  scenario.fileInfoRefused = false;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;  // the edit's own rates
    case 1: {
      // At least one rate not positive.
      static const int32_t kNotPositive[] = {0, -1, kMin32, -30000};
      int32_t* fields[] = {&info.videoRate, &info.videoScale, &info.audioRate};
      const int which = in.ConsumeIntegralInRange<int>(1, 7);
      for (int i = 0; i < 3; ++i) {
        if (which & (1 << i)) *fields[i] = in.PickValueInArray(kNotPositive);
      }
      scenario.fileInfoRefused = true;
      scenario.fileInfoSound = false;
      break;
    }
    default: {
      // Positive rates whose frames are at least as long as the edit's: the host's
      // frames all fit the room the plug-in makes, but the lengths and shift differ.
      const Rates claimed = {in.ConsumeIntegralInRange<int32_t>(1, info.videoRate),
                             info.videoScale, info.audioRate};
      if (Classify(claimed, host.edit.channels) != RatesClass::Costly) {
        info.videoRate = claimed.videoRate;
        scenario.fileInfoSound = claimed.videoRate == host.edit.videoRate;
      }
    }
  }
  if (!scenario.fileInfoRefused &&
      Classify({info.videoRate, info.videoScale, info.audioRate}, host.edit.channels) ==
          RatesClass::Refused) {
    scenario.fileInfoRefused = true;  // too large a buffer at any offset: nothing is gathered
  }
  host.fileInfo = info;
}

void SetReadLengths(FuzzedDataProvider& in, ReferenceHost& host, Scenario& scenario) {
  const int mode = in.ConsumeIntegralInRange<int>(0, 7);
  const int32_t amount = in.ConsumeIntegralInRange<int32_t>(1, 4000);
  const int32_t fixed = HostileInt(in);
  // The longest frame the edit's rates allow, and one more sample.
  const int64_t room = FrameRoom(host.edit.videoRate, host.edit.videoScale, host.edit.audioRate);
  const int32_t longest = room > kMax32 ? kMax32 : static_cast<int32_t>(room);
  scenario.lengthsNatural = mode == 0;
  switch (mode) {
    case 0: host.readLengthAnswer = nullptr; break;
    case 1: host.readLengthAnswer = [amount](int32_t, int32_t n) { return n > amount ? n - amount : 0; }; break;
    case 2: host.readLengthAnswer = [](int32_t, int32_t) { return 0; }; break;
    case 3: host.readLengthAnswer = [amount](int32_t, int32_t) { return -amount; }; break;
    case 4: host.readLengthAnswer = [longest](int32_t, int32_t) { return longest; }; break;
    case 5: host.readLengthAnswer = [longest](int32_t, int32_t) { return longest == kMax32 ? kMax32 : longest + 1; }; break;
    case 6: host.readLengthAnswer = [fixed](int32_t, int32_t) { return fixed; }; break;
    default: {
      // A different answer on every call, from a generator seeded by the input.
      uint32_t state = static_cast<uint32_t>(fixed) | 1u;
      host.readLengthAnswer = [state, longest](int32_t, int32_t n) mutable {
        state = state * 1664525u + 1013904223u;
        switch (state >> 29) {
          case 0: return -1;
          case 1: return 0;
          case 2: return longest;
          case 3: return kMax32;
          case 4: return static_cast<int32_t>((state >> 8) % (static_cast<uint32_t>(n) + 1));
          default: return n;
        }
      };
    }
  }
}

// ---- Steps that call the plug-in -----------------------------------------------------

// FilterWndProc with these arguments; the preview of a nonzero answer is the step's sound.
void CallWindow(ReferenceHost& host, UINT message, WPARAM wParam, LPARAM lParam, SessionStep& step) {
  step.message = message;
  step.wParam = wParam;
  step.lParam = lParam;
  step.currentFrame = host.currentFrame;
  step.offsetMsBefore = host.trackValues()[TRACK_OFFSET_MS];
  host.lastPreview.clear();
  step.result = host.SendWindowMessage(message, wParam, lParam);
  if (step.result != 0) step.sound = host.lastPreview;
}

// A frame as a sound host hands it over.
void ProcessSoundFrame(FuzzedDataProvider& in, ReferenceHost& host, SessionStep& step) {
  const int32_t frame = FrameNumber(in, host.frameCount());
  step.fields = {frame, host.frameCount(), FrameLength(host.edit, frame), host.edit.channels};
  step.offsetMsBefore = host.trackValues()[TRACK_OFFSET_MS];
  step.result = host.ProcessFrame(frame, step.sound);
}

// A ProcInfo with values of the input's choosing. Positive channel counts are the
// edit's own, since ReadFrameAudio writes frames of the edit's channel count.
void CallHostileFilterProc(FuzzedDataProvider& in, ReferenceHost& host, SessionStep& step) {
  ProcFields& fields = step.fields;
  fields.currentFrame = FrameNumber(in, host.frameCount());
  fields.frameCount = in.ConsumeBool() ? host.frameCount() : HostileInt(in);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: fields.audioCount = FrameLength(host.edit, fields.currentFrame); break;
    case 1: fields.audioCount = in.ConsumeIntegralInRange<int32_t>(0, 70000); break;
    case 2: fields.audioCount = in.ConsumeIntegralInRange<int32_t>(kMin32, -1); break;
    default: fields.audioCount = in.ConsumeIntegralInRange<int32_t>(0, 3);
  }
  static const int32_t kNotPositive[] = {0, -1, -2, kMin32};
  fields.audioChannels = in.ConsumeBool() ? host.edit.channels : in.PickValueInArray(kNotPositive);

  std::vector<int16_t>& audio = step.given;
  audio.resize(static_cast<size_t>(fields.audioCount > 0 ? fields.audioCount : 0) *
               static_cast<size_t>(fields.audioChannels > 0 ? fields.audioChannels : 0));
  for (size_t i = 0; i < audio.size(); ++i) {
    audio[i] = static_cast<int16_t>(static_cast<uint64_t>(i) * 2654435761u >> 16);
  }
  step.sound = audio;
  step.offsetMsBefore = host.trackValues()[TRACK_OFFSET_MS];
  step.result = host.CallFilterProc(fields, step.sound);
}

// Any message: mostly presses, with the identifier in the low 16 bits of wParam. The
// Win32 parameter types are read as 64 bits on every target and narrowed to its width.
void SendMessage(FuzzedDataProvider& in, ReferenceHost& host, SessionStep& step) {
  static const UINT kMessages[] = {MSG_WINDOW_INIT, MSG_WINDOW_EXIT, WM_COMMAND, WM_COMMAND, WM_COMMAND, 0, WM_USER + 105};
  const UINT message = in.ConsumeBool() ? in.PickValueInArray(kMessages) : in.ConsumeIntegral<UINT>();
  WPARAM wParam = 0;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      wParam = in.ConsumeBool() ? ID_SELECT_START : ID_SELECT_END;
      break;
    case 1: {
      const WPARAM notification = in.ConsumeIntegral<uint16_t>();
      wParam = (notification << 16) | (in.ConsumeBool() ? ID_SELECT_START : ID_SELECT_END);
      break;
    }
    case 2:  // the identifiers around the buttons'
      wParam = ID_SELECT_START - 1 + in.ConsumeIntegralInRange<uint32_t>(0, 3);
      break;
    default:
      wParam = static_cast<WPARAM>(in.ConsumeIntegral<uint64_t>());
  }
  const LPARAM lParam = static_cast<LPARAM>(in.ConsumeIntegral<int64_t>());
  if (in.ConsumeBool()) host.currentFrame = FrameNumber(in, host.frameCount());
  CallWindow(host, message, wParam, lParam, step);
}

}  // namespace

void RunHostSession(GetFilterTableFn getFilterTable, const uint8_t* data, size_t size,
                    const StepObserver& observe) {
  FuzzedDataProvider in(data, size);
  ReferenceHost host(getFilterTable, MakeEdit(in));
  Scenario scenario;
  scenario.fileInfoRefused =
      Classify({host.edit.videoRate, host.edit.videoScale, host.edit.audioRate}, host.edit.channels) ==
      RatesClass::Refused;
  scenario.fileInfoSound = !scenario.fileInfoRefused;

  // Start where a host starts: the window announced, sliders in range.
  SessionStep open;
  open.kind = StepKind::Open;
  CallWindow(host, MSG_WINDOW_INIT, 0, 0, open);
  observe(host, scenario, open);

  const int steps = in.ConsumeIntegralInRange<int>(1, kMostSteps);
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    host.calls.clear();
    SessionStep step;
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: step.kind = StepKind::Sliders; SetSliders(in, host); break;
      case 1: step.kind = StepKind::Selection; SetSelection(in, host); break;
      case 2: step.kind = StepKind::Answers; SetAnswers(in, host); break;
      case 3: step.kind = StepKind::FileInfo; SetFileInfo(in, host, scenario); break;
      case 4: step.kind = StepKind::ReadLengths; SetReadLengths(in, host, scenario); break;
      case 5: step.kind = StepKind::HostileFilterProc; CallHostileFilterProc(in, host, step); break;
      case 6: case 7: step.kind = StepKind::WindowMessage; SendMessage(in, host, step); break;
      default: step.kind = StepKind::SoundFrame; ProcessSoundFrame(in, host, step); break;
    }
    observe(host, scenario, step);
  }

  // The session ends as a host's does; a pending request is carried out by one more
  // call, so that none is left for the next session.
  host.calls.clear();
  SessionStep close;
  close.kind = StepKind::Close;
  CallWindow(host, MSG_WINDOW_EXIT, 0, 0, close);
  observe(host, scenario, close);

  host.calls.clear();
  SessionStep flush;
  flush.kind = StepKind::Flush;
  flush.offsetMsBefore = host.trackValues()[TRACK_OFFSET_MS];
  flush.result = host.CallFilterProc(flush.fields, flush.sound);
  observe(host, scenario, flush);
}
