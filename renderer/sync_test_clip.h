#pragma once
// The sync-test clip that users play full screen through their capture chain and
// record, to measure the recording: about 30 s at 29.97 fps, H.264 and AAC in MP4,
// with full-frame flashes at irregular moments, a beep on each, and a marker box that
// lights with them. Written the same, byte for byte, on every run, so that a release
// can ship it with a stable checksum.

#include <string>

#include "measure/sync_test_pattern.h"

SyncTestPattern SyncTestClipPattern();

// Writes the clip to `path` (a .mp4 name). False with a one-line error.
bool WriteSyncTestClip(const std::string& path, std::string& error);
