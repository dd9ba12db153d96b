#pragma once
#include "host/filter_host.h"
#include "host/fp_mode.h"

// Shifts the frame's sound against the picture by offsetMs milliseconds, rebuilding
// it from the neighbouring frames' sound, which it reads through the host.
// While offsetMs is 0 it returns at once: no host call, no allocation.
// Every host call goes through CallHost, in the host's floating-point state `host`.
void RunOffsetStage(FilterTable* filter, const ProcInfo* info, HostFpState* host);
