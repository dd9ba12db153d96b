#pragma once
// The floating-point mode on the two sides of the host boundary.
//
// The host process owns the floating-point state: the SSE register MXCSR with its
// rounding and denormal modes, exception masks and sticky exception flags. The
// plug-in's single- and double-precision results are defined under the default mode
// (round to nearest, no flush-to-zero, every exception masked), so FilterProc computes
// in that mode and runs every host service in the host's own. The rule:
//
//   the host's state passes through FilterProc as if the plug-in had done no
//   floating-point arithmetic at all.
//
//   - Each host service starts in the state the host called FilterProc with, as the
//     services before it in the same call left it: the host's modes, its flags, and
//     the flags its services raised.
//   - FilterProc hands the host back the state its last service left, or, when no
//     service ran, the state it came in with.
//   - The flags the plug-in's own arithmetic raises are dropped at every switch back to
//     the host; a service that sets a mode of its own is the host changing its own state.
//
// The plug-in uses no x87 instruction, so the x87 control and status words are the
// host's throughout. FilterWndProc does no floating-point arithmetic and runs in the
// host's state as it is.
//
// FilterProc keeps the host's state in a record on its own stack and passes it to each
// stage, which makes every host call through CallHost; nothing outlives the call.

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>

// x86: the SSE state is the 32-bit MXCSR.
using FpState = unsigned;
// Round to nearest, no flush-to-zero or denormals-are-zero, all six exceptions masked,
// no flag raised.
constexpr FpState kPluginFpState = 0x1F80;
inline FpState CurrentFpState() { return _mm_getcsr(); }
inline void SetFpState(FpState state) { _mm_setcsr(state); }
inline void SetPluginFpState() { _mm_setcsr(kPluginFpState); }
#else
#include <cfenv>

// Any other processor: the C library's whole floating-point environment, whose
// default is round to nearest with every exception masked and no flag raised.
using FpState = std::fenv_t;
inline FpState CurrentFpState() {
  std::fenv_t state;
  std::fegetenv(&state);
  return state;
}
inline void SetFpState(const FpState& state) { std::fesetenv(&state); }
inline void SetPluginFpState() { std::fesetenv(FE_DFL_ENV); }
#endif

// The host's floating-point state while FilterProc runs.
struct HostFpState {
  // MXCSR (elsewhere the C library's environment) as the host called in with it, then
  // as its last service left it. Owned by FilterProc, on its stack, for one call.
  FpState state;
};

// As FilterProc starts: keeps the host's state and switches to the plug-in's.
inline HostFpState EnterPluginFpState() {
  const HostFpState host = {CurrentFpState()};
  SetPluginFpState();
  return host;
}

// As FilterProc returns: the host's state as its services left it.
inline void ReturnHostFpState(const HostFpState& host) { SetFpState(host.state); }

// Calls one of the host's services in the host's state and comes back to the plug-in's,
// keeping what the service left as the host's state from then on.
template <typename Service, typename... Arguments>
int32_t CallHost(HostFpState* host, Service service, Arguments... arguments) {
  SetFpState(host->state);
  const int32_t answer = service(arguments...);
  host->state = CurrentFpState();
  SetPluginFpState();
  return answer;
}
