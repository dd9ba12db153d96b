#pragma once
// A sync-test pattern (measure/sync_test_pattern.h) as a clip to write
// (media/generated_clip.h), for the demo and the tests.

#include <cstdint>

#include "measure/sync_test_pattern.h"
#include "media/generated_clip.h"

// The pattern's frame grid, its pictures at width x height and its sound, every
// channel alike; the caller sets the path and the encoders. The pattern must outlive
// the clip.
GeneratedClip PatternClip(const SyncTestPattern& pattern, int32_t width, int32_t height);
