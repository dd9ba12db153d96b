// The audio stages' exact-value cases in the real Brisdale.auf: the same cases as the
// native tests, so the 32-bit DLL is shown to give the native results bit for bit.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/common/exact_cases.h"
#include "tests/common/fp_state_cases.h"
#include "tests/win32/import_patch.h"
#include "tests/win32/loaded_module.h"

namespace {

// ---- Watching the DLL's heap through its imports of msvcrt's allocation functions ----

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);

// What the DLL's imports pointed at; calloc and realloc stay null unless it imports them.
MallocFn s_realMalloc = nullptr;
CallocFn s_realCalloc = nullptr;
ReallocFn s_realRealloc = nullptr;
FreeFn s_realFree = nullptr;
AllocationTracker s_tracker;

void* __cdecl WatchedMalloc(size_t size) {
  // The real allocation is handed to the tracker as a lambda, with the size captured by value,
  // rather than made here, so the tracker runs the DLL's own malloc itself.
  return s_tracker.Allocate(size, [=] { return s_realMalloc(size); });
}

void* __cdecl WatchedCalloc(size_t count, size_t size) {
  // The tracker is given the product of the two arguments as the request, so calloc(4, 8) is seen
  // as 32 bytes while msvcrt still receives both arguments unchanged.
  return s_tracker.Allocate(count * size, [=] { return s_realCalloc(count, size); });
}

void* __cdecl WatchedRealloc(void* pointer, size_t size) {
  // Both the old block and the new size go to the tracker, which runs the real realloc through the
  // lambda.
  return s_tracker.Reallocate(pointer, size, [=] { return s_realRealloc(pointer, size); });
}

void __cdecl WatchedFree(void* pointer) {
  // The tracker is told about the block first, and only then does msvcrt get it back.
  s_tracker.Released(pointer);
  s_realFree(pointer);
}

void ArmWatch(ReferenceHost& host, bool refuse) {
  // A null s_realMalloc means the imports are not patched yet. Patching a second time would return
  // the Watched functions themselves as the "real" ones, and each wrapper would then call itself.
  if (s_realMalloc == nullptr) {
    HMODULE module = Plugin().module;
    s_realMalloc = reinterpret_cast<MallocFn>(
        PatchImport(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(WatchedMalloc)));
    s_realCalloc = reinterpret_cast<CallocFn>(
        PatchImport(module, "msvcrt.dll", "calloc", reinterpret_cast<void*>(WatchedCalloc)));
    s_realRealloc = reinterpret_cast<ReallocFn>(
        PatchImport(module, "msvcrt.dll", "realloc", reinterpret_cast<void*>(WatchedRealloc)));
    s_realFree = reinterpret_cast<FreeFn>(
        PatchImport(module, "msvcrt.dll", "free", reinterpret_cast<void*>(WatchedFree)));
  }
  // ASSERT_NE returns from ArmWatch on failure, so the tracker is never armed when malloc or free
  // is missing. A null calloc or realloc is allowed because the DLL cannot reach those wrappers
  // through imports it lacks.
  ASSERT_NE(s_realMalloc, nullptr) << "Brisdale.auf imports no malloc from msvcrt.dll";
  ASSERT_NE(s_realFree, nullptr) << "Brisdale.auf imports no free from msvcrt.dll";
  s_tracker.Arm(host, refuse);
}

AllocationReport DisarmWatch(ReferenceHost& host) { return s_tracker.Disarm(host); }

// The arm and disarm pair that the shared allocation checks call around the DLL's work; only the
// three allocation tests below take it.
constexpr AllocationWatch kImportWatch = {ArmWatch, DisarmWatch};

TEST(Win32Audio, RampValues) { exact::CheckRampValues(Plugin().getFilterTable); }

TEST(Win32Audio, DefaultRoundingWhateverTheHostSet) {
  fpstate::CheckRampUnderHostRoundingMode(Plugin().getFilterTable);
}

TEST(Win32Audio, EveryServiceRunsInTheHostsFloatingPointState) {
  fpstate::CheckEveryServiceInTheHostsState(Plugin().getFilterTable);
}

TEST(Win32Audio, Shifts) { exact::CheckShifts(Plugin().getFilterTable); }

TEST(Win32Audio, GatherCounts) { exact::CheckGatherCounts(Plugin().getFilterTable); }

TEST(Win32Audio, GatherBufferSizes) {
  exact::CheckGatherAllocations(Plugin().getFilterTable, kImportWatch);
}

TEST(Win32Audio, NoAllocationWithoutAnOffset) {
  exact::CheckNothingAllocatedWithoutOffset(Plugin().getFilterTable, kImportWatch);
}

TEST(Win32Audio, RefusedAllocation) {
  exact::CheckRefusedAllocation(Plugin().getFilterTable, kImportWatch);
}

TEST(Win32Audio, WholeEditRendersGiveTheNativeDigests) {
  exact::CheckGoldenRenders(Plugin().getFilterTable);
}

}  // namespace
