#pragma once
// The host's floating-point state across the plug-in's procedures, checked alike by the
// native tests and by the Windows test program against the real Brisdale.auf. The host
// sets MXCSR (rounding, denormal modes, masks, flags) before it calls in; every service
// must start in exactly the host's state, the plug-in must compute in the default mode,
// and the host must get back its state with the flags its services raised and none
// that the plug-in's own arithmetic raised. x86 only: MXCSR and the x87 words are read
// directly.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/tracks.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/common/edits.h"

namespace fpstate {

constexpr unsigned kDefaultMode = 0x1F80;      // round to nearest, all masked, no flag
constexpr unsigned kRoundUp = 0x4000;
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kDivideByZeroFlag = 0x0004;
constexpr unsigned kOverflowFlag = 0x0008;
constexpr unsigned kX87Flags = 0x003F;         // the six exception flags of the x87 status

// A host far from the default: rounding up, denormals flushed, and an overflow flag
// from its own earlier work still standing.
constexpr unsigned kUnusualHostMode =
    kDefaultMode | kRoundUp | kFlushToZero | kDenormalsAreZero | kOverflowFlag;

// Register values as they are usually written, so a failure reads at a glance.
inline std::string Hex(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

inline unsigned X87Status() {
  uint16_t word;
  __asm__ volatile("fnstsw %0" : "=m"(word));
  return word;
}
inline unsigned X87Control() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

// What the host's floating-point state was after `hostWork`, which ran with MXCSR set
// to `hostMode` and the x87 flags clear. The test program's own MXCSR is restored and
// the x87 flags cleared again, so a failing case leaves nothing standing for the next.
struct HostStateAfter {
  unsigned mxcsr;
  unsigned x87Flags;
  unsigned x87Control;
};
template <typename HostWork>
HostStateAfter RunInHostMode(unsigned hostMode, HostWork hostWork) {
  const unsigned own = _mm_getcsr();
  __asm__ volatile("fnclex");
  _mm_setcsr(hostMode);
  hostWork();
  HostStateAfter after{_mm_getcsr(), 0, 0};
  after.x87Flags = X87Status() & kX87Flags;
  after.x87Control = X87Control();
  __asm__ volatile("fnclex");
  _mm_setcsr(own);
  return after;
}

// The MXCSR each service started in, in call order.
struct ServiceState {
  HostService service;
  unsigned mxcsr;
};

// The ramp-out of 296 over 6: under the host's round-up the single-precision step would
// round up and 3 * step reach 148. The plug-in computes in the default mode, asks for
// the selection in the host's, and gives the host exactly its state back: the inexact
// flag its division raised does not reach the host.
inline void CheckRampUnderHostRoundingMode(GetFilterTableFn table) {
  ReferenceHost host(table, SteadyEdit(40));
  HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 1}, {TRACK_BACK_FRAMES, 1}});
  settings.selection = {HostSelection::Frames, 10, 20};
  ApplySettings(host, settings);
  std::vector<ServiceState> states;
  host.onServiceCall = [&states](HostService service) { states.push_back({service, _mm_getcsr()}); };
  std::vector<int16_t> sound = {296, 1, 1, 1, 1, 1};
  const ProcFields rampOutFrame{20, 1000, 6, 1};

  const unsigned x87ControlBefore = X87Control();
  const HostStateAfter after =
      RunInHostMode(kUnusualHostMode, [&] { host.CallFilterProc(rampOutFrame, sound); });

  EXPECT_EQ(sound, (std::vector<int16_t>{246, 197, 147, 98, 49, 0}));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].service, HostService::GetSelection);
  EXPECT_EQ(Hex(states[0].mxcsr), Hex(kUnusualHostMode));
  EXPECT_EQ(Hex(after.mxcsr), Hex(kUnusualHostMode));
  EXPECT_EQ(Hex(after.x87Flags), Hex(0));
  EXPECT_EQ(Hex(after.x87Control), Hex(x87ControlBefore));
  EXPECT_TRUE(host.faults.empty());
}

// Every service, in one press of the start button that the host answers by processing
// the current frame again: the press asks for RefreshFilterWindow and IsFilterActive;
// the frame, with an offset and a one-frame ramp-in at an unsaved frame, asks for
// GetFileInfo, ReadFrameAudio, IsFrameSaved, RefreshFilterWindow, GetSelection and
// SetSelection. The host's first ReadFrameAudio divides by zero in single precision
// (masked), so from then on its services find the divide-by-zero flag standing, and
// the host gets it back.
inline void CheckEveryServiceInTheHostsState(GetFilterTableFn table) {
  for (unsigned hostMode : {kDefaultMode, kUnusualHostMode}) {
    SCOPED_TRACE("host MXCSR " + Hex(hostMode));
    ReferenceHost host(table, NoiseEdit(48000, 2, 30, 1, 48000));
    HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 1}, {TRACK_OFFSET_MS, -100}});
    settings.selection.kind = HostSelection::WholeEdit;
    settings.unsavedFrames = {14};
    settings.isFilterActiveAnswer = 1;
    ApplySettings(host, settings);
    std::vector<ServiceState> states;
    host.onServiceCall = [&states](HostService service) {
      states.push_back({service, _mm_getcsr()});
      if (service == HostService::ReadFrameAudio && states.size() == 4) {
        volatile float zero = 0.0f;
        volatile float infinity = 1.0f / zero;
        (void)infinity;
      }
    };

    const unsigned x87ControlBefore = X87Control();
    int32_t answer = 0;
    const HostStateAfter after =
        RunInHostMode(hostMode, [&] { answer = PressButton(host, Button::Start, 15); });

    EXPECT_EQ(answer, 1);
    std::set<HostService> called;
    for (size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i << ", " << HostServiceName(states[i].service));
      called.insert(states[i].service);
      // Calls 0 and 1 are the press's, 2 GetFileInfo, 3 the first ReadFrameAudio.
      EXPECT_EQ(Hex(states[i].mxcsr), Hex(i <= 3 ? hostMode : hostMode | kDivideByZeroFlag));
    }
    ASSERT_GT(states.size(), 3u);
    EXPECT_EQ(states[3].service, HostService::ReadFrameAudio);
    EXPECT_EQ(called.size(), static_cast<size_t>(kHostServiceCount)) << "every service was called";
    EXPECT_EQ(Hex(after.mxcsr), Hex(hostMode | kDivideByZeroFlag));
    EXPECT_EQ(Hex(after.x87Flags), Hex(0));
    EXPECT_EQ(Hex(after.x87Control), Hex(x87ControlBefore));
    EXPECT_EQ(host.selectionStart, 13);  // the request was carried out, over two frames
    EXPECT_TRUE(host.faults.empty());
  }
}

}  // namespace fpstate
