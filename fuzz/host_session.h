#pragma once
// A host session decoded from bytes: the edit, the host's answers, slider values,
// selections, hostile ProcInfo records and window messages, in the order the bytes
// say. The host-boundary fuzzer runs every fuzz input through it with its checks, and
// the corpus replay runs the committed inputs through it natively and in the 32-bit
// Windows build, so both read an input the same way.
//
// The decoding is the same on every target: the bytes are read by LLVM's
// FuzzedDataProvider as fixed-width integers only (values of the Win32 parameter
// types are read as 64 bits and narrowed to the target's own width), and every
// computation is in integers or in double precision, never in long double.
//
// The host stays faithful where the plug-in has to trust it: ReadFrameAudio writes a
// frame of the edit whose rates FileInfo reports (or of rates allowing longer frames),
// with the channel count of the frame being processed; the sound buffer it hands over
// holds audioCount * audioChannels values. Its memory stays small: the edit is a few
// thousand samples, so with rates whose frames are huge every frame is short.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/filter_host.h"
#include "refhost/reference_host.h"

// What the session's answers leave comparable with the whole-stream account.
struct Scenario {
  bool fileInfoSound = true;     // GetFileInfo answers 1 with the edit's own rates
  bool fileInfoRefused = false;  // rates not positive: the offset stage must do nothing
  bool lengthsNatural = true;    // ReadFrameAudio answers each frame's own length
};

enum class StepKind : uint8_t {
  Open,               // MSG_WINDOW_INIT, as a host starts
  Sliders,            // new slider values, in range or not
  Selection,          // a new selection, none, reversed or at the limits
  Answers,            // unsaved frames and the IsFrameSaved / IsFilterActive answers
  FileInfo,           // what GetFileInfo answers
  ReadLengths,        // what ReadFrameAudio answers as the length
  HostileFilterProc,  // FilterProc with record values of the input's choosing
  WindowMessage,      // any message to FilterWndProc, presses included
  SoundFrame,         // FilterProc on a frame of the edit, as a sound host calls it
  Close,              // MSG_WINDOW_EXIT, as a host ends
  Flush,              // one more FilterProc, so that no request is left pending
};

// What one step did. Only the fields of the step's kind are set.
struct SessionStep {
  StepKind kind = StepKind::Open;
  // The host's call into the plug-in: FilterProc with these record values
  // (HostileFilterProc, SoundFrame, Flush) ...
  ProcFields fields;
  // ... or FilterWndProc with these arguments (Open, WindowMessage, Close), while the
  // host stood on `currentFrame`.
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  int32_t currentFrame = 0;
  int32_t result = 0;           // FilterProc's result or FilterWndProc's answer
  int32_t offsetMsBefore = 0;   // the offset slider as the call began
  std::vector<int16_t> given;   // HostileFilterProc: the sound handed over
  // The sound after the call: the frame FilterProc processed, or the frame the host
  // processed again after a nonzero window answer; empty for the other steps.
  std::vector<int16_t> sound;
};

// Called after every step; host.calls then holds exactly the service calls of that step.
using StepObserver =
    std::function<void(ReferenceHost& host, const Scenario& scenario, const SessionStep& step)>;

// Runs the session that `data` describes against the plug-in whose table `getFilterTable`
// returns: Open, at most 48 steps while bytes remain, Close and Flush.
void RunHostSession(GetFilterTableFn getFilterTable, const uint8_t* data, size_t size,
                    const StepObserver& observe);
