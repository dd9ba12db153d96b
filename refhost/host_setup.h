#pragma once
// One way to lay out the reference host before and during a session: the sliders, the
// selection, the unsaved frames and the host's two answers, applied by one procedure;
// and one way to press a button of the settings window while the host stands on a frame.
//
// Tests, tools and the fuzzer set the host up through these only, so a slider is named
// by its TRACK_* position and a button by the plug-in's own control identifier.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include "host/tracks.h"
#include "refhost/reference_host.h"

// What GetSelection reports.
struct HostSelection {
  enum Kind {
    None,       // no selection (answer 0)
    WholeEdit,  // frames 0..frameCount-1 of the edit (answer 1)
    Frames,     // first..last, any values: reversed or at the 32-bit limits too (answer 1)
  };
  Kind kind = None;
  int32_t first = 0;  // Frames only: the first and last frame, inclusive
  int32_t last = 0;
};

// Everything a host lays out for a session. HostSettings{} is what a fresh host holds.
struct HostSettings {
  // Slider positions by TRACK_*; an unset one takes the table's default. Any value
  // is applied as it is, out-of-range ones included.
  std::optional<int32_t> sliders[TRACK_COUNT];
  HostSelection selection;
  std::set<int32_t> unsavedFrames;  // IsFrameSaved answers unsavedAnswer for these,
  int32_t unsavedAnswer = 0;        // and 1 for every other frame
  int32_t isFilterActiveAnswer = 1;
};

// HostSettings{} with the sliders given here moved, named by TRACK_*:
// SliderSettings({{TRACK_OFFSET_MS, -120}}).
HostSettings SliderSettings(std::initializer_list<std::pair<TrackIndex, int32_t>> sliders);

// Lays the host out as `settings` says, all of it: every slider, the selection, the
// unsaved frames and both answers replace what the host held.
void ApplySettings(ReferenceHost& host, const HostSettings& settings);

// What the host holds now, as settings (every slider set; a selection as Frames or
// None): after presses and FilterProc calls, which may move both.
HostSettings SettingsOf(const ReferenceHost& host);

// The settings window's two buttons.
enum class Button { Start, End };

// The host stands on `frame` and the button is pressed: FilterWndProc gets WM_COMMAND
// with the button's identifier. Returns its answer; on a nonzero one the host has
// processed `frame` again, and that frame's sound is in host.lastPreview.
int32_t PressButton(ReferenceHost& host, Button button, int32_t frame);
