#pragma once
// The plug-in's heap allocations, seen from outside it.
#include <cstddef>

#include "refhost/reference_host.h"

struct AllocationReport {
  int allocations;   // blocks of any size the plug-in's own code asked for while armed
  size_t lastBytes;  // the size of the last one
  int released;      // how many of those were freed while armed
};

// How a test program watches the plug-in's heap: the native one stands in for the C
// library's malloc, calloc, realloc and free, the Windows one patches the DLL's imports
// of msvcrt's. Either way it counts only while the plug-in's own code runs, as the
// reference host reports through onControlPassed: not the host's allocations before and
// after the call, nor those it makes while it serves one of the plug-in's calls.
struct AllocationWatch {
  void (*arm)(ReferenceHost& host, bool refuse);  // watch the plug-in in this host
  AllocationReport (*disarm)(ReferenceHost& host);
};

// The bookkeeping behind both watches: while armed and the plug-in runs, which blocks
// were handed out, and how many of them came back. Plain static storage, since it runs
// inside malloc itself.
struct AllocationTracker {
  bool armed = false;
  bool pluginRuns = false;
  bool refuse = false;
  AllocationReport report = {};
  void* blocks[64] = {};

  void Arm(ReferenceHost& host, bool refuseThem) {
    *this = AllocationTracker();
    refuse = refuseThem;
    host.onControlPassed = [this](bool plugin) { pluginRuns = plugin; };
    armed = true;
  }
  AllocationReport Disarm(ReferenceHost& host) {
    armed = false;
    host.onControlPassed = nullptr;
    return report;
  }
  // Whether an allocation now is the plug-in's (and so refused when refusing).
  bool Watches() const { return armed && pluginRuns; }

  // The stand-ins' bodies: each takes the real function's call, made only when the
  // block is not refused.
  template <typename RealCall>
  void* Allocate(size_t size, RealCall real) {
    if (!Watches()) return real();
    void* block = refuse ? nullptr : real();
    Allocated(size, block);
    return block;
  }
  // A new block for the old one: the old one counts as released when the move succeeds.
  template <typename RealCall>
  void* Reallocate(void* old, size_t size, RealCall real) {
    if (!Watches()) return real();
    void* block = refuse ? nullptr : real();
    if (block != nullptr) Released(old);
    Allocated(size, block);
    return block;
  }
  void Released(void* block) {
    if (!armed || block == nullptr) return;
    for (void*& slot : blocks) {
      if (slot == block) {
        slot = nullptr;
        ++report.released;
      }
    }
  }

 private:
  void Allocated(size_t size, void* block) {
    ++report.allocations;
    report.lastBytes = size;
    for (void*& slot : blocks) {
      if (block != nullptr && slot == nullptr) {
        slot = block;
        break;
      }
    }
  }
};
