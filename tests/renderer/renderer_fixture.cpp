/*
 * Gives renderer tests two routes to an edit's sound. One runs the brisdale program as its own
 * process and checks its exit status and its two output streams. The other reads media and renders
 * an edit in process, through the media layer and the reference host. Checks use gtest's non-fatal
 * EXPECT macros, so a failure marks the test but the helpers still return what they got.
 */
#include "tests/renderer/renderer_fixture.h"

#include <gtest/gtest.h>

#include "media/edit_sound.h"
#include "media/media_input.h"
#include "plugin/get_filter_table.h"
#include "tests/media/clips.h"

ProgramRun RunBrisdale(const std::vector<std::string>& args) { return RunProgram(BRISDALE_PROGRAM, args); }

void ExpectRefusal(const ProgramRun& run, int status, const std::string& says) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.errors.rfind("brisdale: ", 0), 0u) << run.errors;
  // The first newline must be the last character, so stderr is exactly one line ending in '\n'.
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line: " << run.errors;
  EXPECT_NE(run.errors.find(says), std::string::npos) << run.errors;
  EXPECT_EQ(run.output, "");
}

AudioData ReadEditSound(const std::string& path, int audioStream) {
  AudioData audio;
  const MediaInput input = OpenForTest(path, audioStream);
  std::string error;
  EditSoundReader reader;
  EXPECT_TRUE(reader.Open(input, 0, error)) << error;
  audio.sampleRate = input.sound.sampleRate;
  audio.channels = input.sound.channels;
  // The samples are interleaved, so the buffer holds editLength frames times the channel count:
  // 100 frames of stereo take 200 samples.
  audio.samples.resize(static_cast<size_t>(input.editLength) * input.sound.channels);
  EXPECT_EQ(reader.Read(audio.samples.data(), input.editLength, error), input.editLength) << error;
  return audio;
}

std::vector<int16_t> RenderOnReferenceHost(Edit edit, const HostSettings& settings,
                                           const std::vector<std::pair<Button, int32_t>>& presses) {
  ReferenceHost host(GetFilterTable, std::move(edit));
  host.recordCalls = false;
  ApplySettings(host, settings);
  // The window is opened before the presses and closed only after RenderEdit, so the presses and
  // the render both happen while the window is open.
  host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
  for (const auto& press : presses) PressButton(host, press.first, press.second);
  std::vector<int16_t> rendered = host.RenderEdit();
  host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
  EXPECT_TRUE(host.faults.empty());
  return rendered;
}
