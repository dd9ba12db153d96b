/*
 * Replaces malloc, calloc, realloc and free for the whole test program unless AddressSanitizer is
 * on, and routes each call through one shared AllocationTracker before the C library's own __libc_
 * functions do the work. Arming and disarming only forward to that tracker, which decides what is
 * counted and whether a request is refused. Under the sanitizer the probe reports itself
 * unavailable and arming does nothing.
 */
#include "tests/native/allocation_probe.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__; either
// one switches the probe off.
#define BRISDALE_NO_MALLOC_PROBE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRISDALE_NO_MALLOC_PROBE 1
#endif

#ifdef BRISDALE_NO_MALLOC_PROBE

bool AllocationProbeAvailable() { return false; }
void ArmAllocationProbe(ReferenceHost&, bool) {}
AllocationReport DisarmAllocationProbe(ReferenceHost&) { return {}; }

#else

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);

namespace {
AllocationTracker s_tracker;
}  // namespace

extern "C" void* malloc(size_t size) {
  return s_tracker.Allocate(size, [=] { return __libc_malloc(size); });
}

extern "C" void* calloc(size_t count, size_t size) {
  return s_tracker.Allocate(count * size, [=] { return __libc_calloc(count, size); });
}

extern "C" void* realloc(void* pointer, size_t size) {
  return s_tracker.Reallocate(pointer, size, [=] { return __libc_realloc(pointer, size); });
}

extern "C" void free(void* pointer) {
  // The tracker hears of the release before the block goes back to the C library.
  s_tracker.Released(pointer);
  __libc_free(pointer);
}

bool AllocationProbeAvailable() { return true; }

void ArmAllocationProbe(ReferenceHost& host, bool refuse) { s_tracker.Arm(host, refuse); }

AllocationReport DisarmAllocationProbe(ReferenceHost& host) { return s_tracker.Disarm(host); }

#endif
