#pragma once
// The lag between a sync-test clip's picture and its sound, from the train of flashes
// and the train of beep onsets taken as a whole.
//
// Every onset within the search range of a flash proposes a lag (onset - flash). The
// lag that the most flashes agree on, within 5 ms, wins; it becomes the median of
// those flashes' own lags, and each flash is then paired with the onset nearest to
// flash + lag, if that lies within 5 ms. Only flashes whose beep would lie inside the
// sound at that lag are expected to have one. Irregularly spaced flashes agree on one
// lag only. Flashes at one steady interval agree as well on lags a whole interval
// apart: then the lag of smallest magnitude is given, with the interval.
//
// No answer rather than a wrong one: it fails when there are no flashes or no onsets,
// when fewer than 3 flashes, or fewer than half of those expected, agree on a lag, and
// when irregular flashes agree as well on two lags.

#include <cstdint>
#include <string>
#include <vector>

struct FlashBeepPair {
  double flash;  // seconds: the flash's first bright frame
  double onset;  // seconds: its beep's onset
};

struct FlashBeepAlignment {
  bool found = false;
  std::string failure;   // when not found: what was missing, in a few words
  double lag = 0;        // seconds the beeps come after their flashes; negative: before
  std::vector<FlashBeepPair> pairs;  // the flashes that agree, in time order
  int32_t expected = 0;  // flashes whose beep lies inside the sound at that lag
  double spread = 0;     // seconds: standard deviation of the pairs' own lags
  double period = 0;     // seconds between flashes when they come at one steady interval, else 0
  // From 0 to 1: the share of expected flashes that have their beep, times
  // exp(-(spread / 1 ms)^2 / 2), which falls as the pairs disagree by more than the
  // slider's step.
  double confidence = 0;
};

// flashes, onsets: seconds, ascending, both on the clip's clock (0 = first frame).
// soundSeconds: the sound's length; searchSeconds: the largest lag magnitude looked at.
FlashBeepAlignment AlignFlashesAndBeeps(const std::vector<double>& flashes,
                                        const std::vector<double>& onsets, double soundSeconds,
                                        double searchSeconds);
