#pragma once
// Watches the plug-in's heap allocations of every size while armed, and can refuse
// them: the test program stands in for the C library's malloc, calloc, realloc and free
// (glibc lets a program replace them), so the plug-in's own calls are seen without any
// hook in it. The host's own allocations are left out (tests/common/allocation_watch.h).
// Not available under AddressSanitizer, which owns malloc itself.
#include "refhost/reference_host.h"
#include "tests/common/allocation_watch.h"

bool AllocationProbeAvailable();
// From now on, watch the plug-in's allocations in this host; refuse them if `refuse`.
void ArmAllocationProbe(ReferenceHost& host, bool refuse);
// Stops watching and reports what was seen since arming.
AllocationReport DisarmAllocationProbe(ReferenceHost& host);

// The probe as the shared exact-value cases use it.
constexpr AllocationWatch kAllocationProbe = {ArmAllocationProbe, DisarmAllocationProbe};
