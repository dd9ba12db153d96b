// Drives the plug-in through the reference host with every host answer taken from the
// fuzz input (fuzz/host_session.h decodes it): the edit's rates and channels,
// FileInfo, ReadFrameAudio lengths, the selection, slider values, IsFrameSaved /
// GetFileInfo / IsFilterActive answers, hostile ProcInfo records and arbitrary window
// messages.
//
// It aborts on any damage the host sees (guard bytes, records written), on a service
// call the plug-in must not make, and, where every input is one a sound host gives,
// on a frame that differs from the whole-stream account of the filter. AddressSanitizer,
// UndefinedBehaviorSanitizer and LeakSanitizer catch the rest.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/host_session.h"
#include "plugin/get_filter_table.h"
#include "refhost/reference_host.h"
#include "selection/button_ids.h"
#include "tests/common/stream_oracle.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "host boundary fuzzer: %s\n", what.c_str());
  std::abort();
}

// ---- What may be compared with the whole-stream account -------------------------

bool OffsetInRange(int32_t offsetMs) { return offsetMs >= -599 && offsetMs <= 599; }

// Rates at which a frame is shorter than one sample: the offset stage leaves such frames alone.
bool FramesShorterThanASample(const Edit& edit) {
  return static_cast<int64_t>(edit.audioRate) * edit.videoScale < edit.videoRate;
}

// The frame the filter must make of `frame` of the edit, given the host's state after
// the call (the request stages may have moved the selection and the sliders), and the
// offset in force when the call began. False when the inputs leave it open.
bool ExpectedFrame(const ReferenceHost& host, const Scenario& scenario, int32_t offsetMsBefore,
                   int32_t frame, std::vector<int16_t>* expected) {
  if (frame < 0 || frame >= host.frameCount()) return false;
  if (host.edit.channels != 1 && host.edit.channels != 2) return false;
  if (!OffsetInRange(offsetMsBefore)) return false;
  FilterSettings settings = FilterSettingsOf(host);
  // An offset the plug-in switched off after a failed allocation: nothing to predict.
  if (settings.offsetMs != offsetMsBefore) return false;
  if (offsetMsBefore != 0) {
    if (scenario.fileInfoRefused || host.getFileInfoAnswer != 1 ||
        (scenario.fileInfoSound && FramesShorterThanASample(host.edit))) {
      settings.offsetMs = 0;  // the offset stage leaves the frame as it came
    } else if (!scenario.fileInfoSound || !scenario.lengthsNatural) {
      return false;
    }
  }
  *expected = OracleFrame(host.edit, settings, frame);
  return true;
}

// ---- Checks after every step -------------------------------------------------------

struct CallContext {
  bool procInfoWorkable;  // currentFrame in 0..frameCount-1, audioCount >= 0, channels >= 1
  int32_t frameCount;
};

void CheckCalls(const ReferenceHost& host, const CallContext& context, const char* step) {
  if (!host.faults.empty()) Fail(std::string(step) + ": " + host.faults.front());
  bool selectionReported = false;
  for (const HostCall& call : host.calls) {
    if (!call.knownHandle) Fail(std::string(step) + ": " + HostServiceName(call.service) + " with a foreign handle");
    switch (call.service) {
      case HostService::ReadFrameAudio:
      case HostService::GetFileInfo:
        if (!context.procInfoWorkable) {
          Fail(std::string(step) + ": " + HostServiceName(call.service) + " for an unworkable ProcInfo");
        }
        if (call.service == HostService::ReadFrameAudio &&
            (call.frame < 0 || call.frame >= context.frameCount)) {
          Fail(std::string(step) + ": ReadFrameAudio of frame " + std::to_string(call.frame) +
               " outside 0.." + std::to_string(int64_t{context.frameCount} - 1));
        }
        break;
      case HostService::IsFrameSaved:
        if (context.procInfoWorkable && (call.frame < 0 || call.frame >= context.frameCount)) {
          Fail(std::string(step) + ": IsFrameSaved of frame " + std::to_string(call.frame));
        }
        break;
      case HostService::GetSelection:
        selectionReported = call.answer != 0;
        break;
      case HostService::SetSelection:
        if (!selectionReported) Fail(std::string(step) + ": SetSelection after GetSelection answered 0");
        break;
      default:
        break;
    }
  }
}

void CompareFrame(const std::vector<int16_t>& got, const std::vector<int16_t>& expected,
                  int32_t frame, const char* step) {
  if (got == expected) return;
  size_t first = 0;
  while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
  Fail(std::string(step) + ": frame " + std::to_string(frame) + " differs from the whole-stream account at value " +
       std::to_string(first) + " (" + std::to_string(got.size()) + " values, expected " +
       std::to_string(expected.size()) + ")");
}

// A frame as a sound host hands it over, checked against the account where it can be.
void CheckSoundFrame(const ReferenceHost& host, const Scenario& scenario, const SessionStep& step) {
  const int32_t frame = step.fields.currentFrame;
  if (step.result != 1) Fail("FilterProc did not return 1");
  CheckCalls(host, {frame >= 0 && frame < host.frameCount(), host.frameCount()}, "ProcessFrame");
  std::vector<int16_t> expected;
  if (ExpectedFrame(host, scenario, step.offsetMsBefore, frame, &expected)) {
    CompareFrame(step.sound, expected, frame, "ProcessFrame");
  }
}

void CheckHostileFilterProc(const ReferenceHost& host, const SessionStep& step) {
  const ProcFields& fields = step.fields;
  if (step.result != 1) Fail("FilterProc did not return 1");
  const bool workable = fields.audioCount >= 0 && fields.audioChannels >= 1 && fields.frameCount >= 1 &&
                        fields.currentFrame >= 0 && fields.currentFrame < fields.frameCount;
  CheckCalls(host, {workable, fields.frameCount}, "CallFilterProc");
  if (!workable && step.sound != step.given) {
    // Only the edge stage may change it: and with nothing to shape it writes nothing.
    if (fields.audioCount <= 0 || fields.audioChannels <= 0) Fail("an empty or unlaid-out frame was written");
  }
}

void CheckWindowMessage(const ReferenceHost& host, const Scenario& scenario, const SessionStep& step) {
  const UINT control = LOWORD(step.wParam);
  const bool press = step.message == WM_COMMAND && (control == ID_SELECT_START || control == ID_SELECT_END);
  if (!press && step.result != 0) Fail("FilterWndProc answered nonzero to a message that is not a press");
  const int32_t frame = step.currentFrame;
  CheckCalls(host, {frame >= 0 && frame < host.frameCount(), host.frameCount()}, "SendWindowMessage");
  std::vector<int16_t> expected;
  if (step.result != 0 && ExpectedFrame(host, scenario, step.offsetMsBefore, frame, &expected)) {
    CompareFrame(step.sound, expected, frame, "re-processed frame after a press");
  }
}

void CheckStep(ReferenceHost& host, const Scenario& scenario, const SessionStep& step) {
  switch (step.kind) {
    case StepKind::SoundFrame: CheckSoundFrame(host, scenario, step); break;
    case StepKind::HostileFilterProc: CheckHostileFilterProc(host, step); break;
    case StepKind::WindowMessage: CheckWindowMessage(host, scenario, step); break;
    default:
      if (!host.faults.empty()) Fail("at the end: " + host.faults.front());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Win32StandinReset();
  RunHostSession(GetFilterTable, data, size, CheckStep);
  Win32StandinReset();
  return 0;
}
