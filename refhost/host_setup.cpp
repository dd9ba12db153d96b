/*
 * Copies a ReferenceHost's sliders, selection, unsaved frames and answers to and from a
 * HostSettings value, and presses a settings-window button by sending WM_COMMAND through the host.
 */
#include "refhost/host_setup.h"

#include "selection/button_ids.h"

HostSettings SliderSettings(std::initializer_list<std::pair<TrackIndex, int32_t>> sliders) {
  HostSettings settings;
  // A track named twice keeps its last value.
  for (const std::pair<TrackIndex, int32_t>& slider : sliders) settings.sliders[slider.first] = slider.second;
  return settings;
}

void ApplySettings(ReferenceHost& host, const HostSettings& settings) {
  const FilterTable& table = *host.pluginTable();
  int32_t* sliders = host.trackValues();
  for (int track = 0; track < TRACK_COUNT; ++track) {
    // Each unset slider takes the plug-in table's default.
    sliders[track] = settings.sliders[track].value_or(table.trackDefaults[track]);
  }

  const HostSelection& selection = settings.selection;
  host.hasSelection = selection.kind != HostSelection::None;
  host.selectionStart = 0;
  host.selectionEnd = 0;
  // An edit with no frames gives 0..-1.
  if (selection.kind == HostSelection::WholeEdit) {
    host.selectionEnd = host.frameCount() - 1;
  } else if (selection.kind == HostSelection::Frames) {
    host.selectionStart = selection.first;
    host.selectionEnd = selection.last;
  }

  host.unsavedFrames = settings.unsavedFrames;
  host.unsavedAnswer = settings.unsavedAnswer;
  host.isFilterActiveAnswer = settings.isFilterActiveAnswer;
}

HostSettings SettingsOf(const ReferenceHost& host) {
  HostSettings settings;
  const int32_t* sliders = host.trackValues();
  for (int track = 0; track < TRACK_COUNT; ++track) settings.sliders[track] = sliders[track];
  // WholeEdit reads back as Frames with its numbers, so applying the result restores the same
  // frames.
  if (host.hasSelection) {
    settings.selection = {HostSelection::Frames, host.selectionStart, host.selectionEnd};
  } else {
    settings.selection = {HostSelection::None, 0, 0};
  }
  settings.unsavedFrames = host.unsavedFrames;
  settings.unsavedAnswer = host.unsavedAnswer;
  settings.isFilterActiveAnswer = host.isFilterActiveAnswer;
  return settings;
}

namespace {

// The plug-in's control identifier of the button.
UINT ControlIdOf(Button button) {
  // Start gives ID_SELECT_START; every other value gives ID_SELECT_END.
  return button == Button::Start ? ID_SELECT_START : ID_SELECT_END;
}

}  // namespace

int32_t PressButton(ReferenceHost& host, Button button, int32_t frame) {
  // Set first, because SendWindowMessage processes currentFrame again on a nonzero answer.
  host.currentFrame = frame;
  return host.SendWindowMessage(WM_COMMAND, ControlIdOf(button), 0);
}
