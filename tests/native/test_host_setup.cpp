// The reference host's set-up: settings applied as a whole, presses that reach the
// plug-in as its own buttons, and call counts kept while calls are not recorded.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "tests/common/edits.h"

namespace {

// 200 frames of 320 mono samples.
constexpr int32_t kFrames = 200;

TEST(HostSettings, ApplyReplacesEverythingTheHostHeld) {
  struct Case {
    const char* name;
    HostSettings settings;
    int32_t sliders[TRACK_COUNT];
    bool hasSelection;
    int32_t start, end;
  };
  HostSettings moved = SliderSettings({{TRACK_FRONT_FRAMES, 3}, {TRACK_OFFSET_MS, -120}});
  moved.selection = {HostSelection::Frames, 10, 20};
  moved.unsavedFrames = {4, 8};
  moved.unsavedAnswer = 2;
  moved.isFilterActiveAnswer = 0;
  HostSettings hostile = SliderSettings({{TRACK_BACK_FRAMES, INT_MIN}, {TRACK_OFFSET_MS, 600}});
  hostile.selection = {HostSelection::Frames, INT_MAX, INT_MIN};
  HostSettings whole;
  whole.selection.kind = HostSelection::WholeEdit;
  const Case cases[] = {
      {"a fresh host's: table's sliders, no selection", HostSettings{}, {0, 0, 0}, false, 0, 0},
      {"some sliders, frames and answers", moved, {3, 0, -120}, true, 10, 20},
      {"out-of-range values as they are", hostile, {0, INT_MIN, 600}, true, INT_MAX, INT_MIN},
      {"the whole edit", whole, {0, 0, 0}, true, 0, kFrames - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceHost host(GetFilterTable, SteadyEdit(kFrames));
    // A host that held something else before: every part must be replaced.
    for (int track = 0; track < TRACK_COUNT; ++track) host.trackValues()[track] = 77;
    host.hasSelection = true;
    host.selectionStart = host.selectionEnd = 5;
    host.unsavedFrames = {1, 2};
    host.unsavedAnswer = 9;
    host.isFilterActiveAnswer = 9;

    ApplySettings(host, c.settings);
    // What the host holds reads back as settings that lay it out the same way.
    ReferenceHost copy(GetFilterTable, SteadyEdit(kFrames));
    ApplySettings(copy, SettingsOf(host));

    for (const ReferenceHost* laidOut : {&host, &copy}) {
      SCOPED_TRACE(laidOut == &host ? "applied" : "read back and applied");
      for (int track = 0; track < TRACK_COUNT; ++track) EXPECT_EQ(laidOut->trackValues()[track], c.sliders[track]);
      EXPECT_EQ(laidOut->hasSelection, c.hasSelection);
      EXPECT_EQ(laidOut->selectionStart, c.start);
      EXPECT_EQ(laidOut->selectionEnd, c.end);
      EXPECT_EQ(laidOut->unsavedFrames, c.settings.unsavedFrames);
      EXPECT_EQ(laidOut->unsavedAnswer, c.settings.unsavedAnswer);
      EXPECT_EQ(laidOut->isFilterActiveAnswer, c.settings.isFilterActiveAnswer);
    }
  }
}

// Each button reaches the plug-in as its own: the request it leaves moves the
// selection's start or end to the frame the host stood on, less or more the slider.
TEST(HostSettings, PressButtonStandsOnTheFrameAndPressesThatButton) {
  struct Case { Button button; int32_t frame; int32_t start, end; };
  const Case cases[] = {{Button::Start, 50, 47, kFrames - 1}, {Button::End, 120, 0, 123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    ReferenceHost host(GetFilterTable, NoiseEdit(8000, 1, 25, 1, 320 * kFrames));
    HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 3}, {TRACK_BACK_FRAMES, 3}});
    settings.selection.kind = HostSelection::WholeEdit;
    settings.isFilterActiveAnswer = 5;
    ApplySettings(host, settings);
    host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0);

    EXPECT_EQ(PressButton(host, c.button, c.frame), 5);

    EXPECT_EQ(host.currentFrame, c.frame);
    EXPECT_EQ(host.selectionStart, c.start);
    EXPECT_EQ(host.selectionEnd, c.end);
    EXPECT_EQ(host.lastPreview, FrameSound(host.edit, c.frame));
    host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
    EXPECT_TRUE(host.faults.empty());
  }
}

TEST(HostCallCounts, KeptWhetherCallsAreRecordedOrNot) {
  for (bool record : {true, false}) {
    SCOPED_TRACE(record);
    // 30 fps at 48000 Hz, 10 frames of 1600 samples; at -100 ms each frame gathers 20.
    ReferenceHost host(GetFilterTable, NoiseEdit(48000, 2, 30, 1, 16000));
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, -100}}));
    host.recordCalls = record;
    host.RenderEdit();
    EXPECT_EQ(host.CallCount(HostService::GetSelection), 10);
    EXPECT_EQ(host.CallCount(HostService::GetFileInfo), 10);
    EXPECT_EQ(host.CallCount(HostService::ReadFrameAudio), 10 * 20);
    EXPECT_EQ(host.CallCount(HostService::SetSelection), 0);
    EXPECT_EQ(host.calls.size(), record ? 10u * 22 : 0u);
  }
}

}  // namespace
