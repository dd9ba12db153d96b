#pragma once
#include "host/filter_host.h"
#include "host/fp_mode.h"

// Silences the frames before the ramp-in frame and after the ramp-out frame of the
// host's selection, and ramps the sound on those two frames. Without a selection the
// frame is left alone.
// Every host call goes through CallHost, in the host's floating-point state `host`.
void RunEdgeStage(FilterTable* filter, const ProcInfo* info, HostFpState* host);
