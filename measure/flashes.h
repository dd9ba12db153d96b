#pragma once
// Flashes in a sync-test picture: frames clearly brighter than the rest of the clip.

#include <vector>

struct FrameBrightness {
  double time;        // presentation time in seconds; the clip's first frame is at 0
  double brightness;  // the frame's mean luma, 0 (black) to 1 (white)
};

struct FlashSearch {
  std::vector<double> flashTimes;  // seconds, ascending: the first bright frame of each flash
  double level = 0;  // the clip's own brightness: the median frame's
  double peak = 0;   // the brightest frame's
};

// A frame is bright when it lies at least halfway from the clip's own level up to the
// brightest frame, and that brightest frame stands well above the level: by a sixth of
// full scale at least, and by ten times the spread of the ordinary frames. A flash
// starts at a bright frame whose predecessor is not bright; one already lit in the
// first frame is left out, since it may have begun before the clip.
// frames: in presentation order.
FlashSearch FindFlashes(const std::vector<FrameBrightness>& frames);
