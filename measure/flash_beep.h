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
// apart, and any other lag that enough flashes agree on is a rival too.
//
// When the pairs' own lags drift (clocks that run at slightly different rates), the
// flashes are paired along the line through them (measure/drift.h), and the spread is
// taken about that line.
//
// Confidence: each candidate lag scores the share of expected flashes that have their
// beep at it, times exp(-(spread / 1 ms)^2 / 2), which falls as its pairs disagree by
// more than the slider's step. The best candidate's confidence is its score times its
// share of all the candidates' scores: so two lags that fit alike (a period apart, say)
// get at most one half each.
//
// No answer rather than a wrong one: it fails when there are no flashes or no onsets,
// when fewer than 3 flashes, or fewer than half of those expected, agree on a lag, and
// when the best lag's confidence is not above one half; the candidates are kept.

#include <cstdint>
#include <string>
#include <vector>

#include "measure/drift.h"

// An answer needs a confidence above this: at or below it, another lag is as likely.
constexpr double kLeastConfidence = 0.5;

// Enough pairs over long enough for a line through their lags over time.
constexpr int32_t kDriftPairs = 6;
constexpr double kDriftSeconds = 20;

struct FlashBeepPair {
  double flash;  // seconds: the flash's first bright frame
  double onset;  // seconds: its beep's onset
};

// A lag that enough events agree on.
struct LagCandidate {
  double lag = 0;         // seconds
  double confidence = 0;  // as the answer's, 0 to 1
  int32_t pairs = 0;
  int32_t expected = 0;
};

struct FlashBeepAlignment {
  bool found = false;
  std::string failure;   // when not found: what was missing, in a few words
  double lag = 0;        // seconds the beeps come after their flashes; negative: before
  std::vector<FlashBeepPair> pairs;  // the flashes that agree, in time order
  int32_t expected = 0;  // flashes whose beep lies inside the sound at that lag
  double spread = 0;     // seconds: standard deviation of the pairs' own lags
  double period = 0;     // seconds between flashes when they come at one steady interval, else 0
  double confidence = 0; // from 0 to 1, as above
  // Every lag that enough events agree on, best first; when found, the answer first.
  std::vector<LagCandidate> candidates;
  // The pairs' own lags over time, and the line through them when there are enough
  // pairs over long enough (kDriftPairs over kDriftSeconds).
  std::vector<LagPoint> lagOverTime;
  DriftFit drift;
};



// flashes, onsets: seconds, ascending, both on the clip's clock (0 = first frame).
// soundSeconds: the sound's length; searchSeconds: the largest lag magnitude looked at.
FlashBeepAlignment AlignFlashesAndBeeps(const std::vector<double>& flashes,
                                        const std::vector<double>& onsets, double soundSeconds,
                                        double searchSeconds);

// Events the user points at in the picture (a clap, a slate, a leader's pop), against
// the sound's onsets: each onset within the search range of an event proposes a lag,
// weighted by its loudness, since the event's sound is usually the loudest near it.
// A candidate lag scores the loudness of the onsets that lie within 5 ms of
// event + lag, times its fit: the share of events (whose sound lies inside the sound)
// that have an onset at that lag, times exp(-(spread / 1 ms)^2 / 2). The best becomes
// the median of its events' own lags; its confidence is its fit times its share of all
// the candidates' scores, at most one half when a rival scores half as much or more. onsetPowers: each onset's mean square just after it, alongside `onsets`.
FlashBeepAlignment AlignEventsAndOnsets(const std::vector<double>& events, const std::vector<double>& onsets,
                                        const std::vector<double>& onsetPowers, double soundSeconds,
                                        double searchSeconds);
