// The offset stage: the shifted sound, the frames it reads through the host, its one
// allocation, and what it does when the host's answers are unusable.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host/tracks.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/common/exact_cases.h"
#include "tests/common/stream_oracle.h"
#include "tests/native/allocation_probe.h"
#include "tests/common/edits.h"

namespace {

using Sound = std::vector<int16_t>;

// 30 fps at 48000 Hz: 1600 samples per channel in every frame; 10 frames.
Edit TenFramesAt30() { return NoiseEdit(48000, 2, 30, 1, 16000); }

// Runs one frame through the host and checks, as every caller needs, that it answered 1 and
// recorded no fault.
Sound Processed(ReferenceHost& host, int32_t frame) {
  Sound sound;
  EXPECT_EQ(host.ProcessFrame(frame, sound), 1);
  EXPECT_TRUE(host.faults.empty()) << host.faults.front();
  return sound;
}

// A stretch of the edit's sound: samples per channel `count` from sample `first` of
// frame `frame`, or silence when frame is -1.
struct Piece { int32_t frame, first, count; };

Sound Pieces(const Edit& edit, std::initializer_list<Piece> pieces) {
  Sound sound;
  for (const Piece& piece : pieces) {
    if (piece.frame < 0) {
      // Counts are per channel, so silence adds count * channels zeros; in stereo, {-1, 0, 800}
      // adds 1600 values.
      sound.insert(sound.end(), static_cast<size_t>(piece.count) * edit.channels, 0);
      continue;
    }
    const Sound frame = FrameSound(edit, piece.frame);
    // In stereo, {0, 800, 800} takes values 1600 up to 3200 of frame 0, its second half.
    sound.insert(sound.end(), frame.begin() + piece.first * edit.channels,
                 frame.begin() + (piece.first + piece.count) * edit.channels);
  }
  return sound;
}

TEST(OffsetSound, WholeFramesAt30Fps) {
  for (int32_t offsetMs : {-100, 100}) {
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, offsetMs}}));
    for (int32_t frame = 0; frame < 10; ++frame) {
      SCOPED_TRACE(testing::Message() << offsetMs << " ms, frame " << frame);
      // 100 ms is exactly 3 frames: the sound of frame f - 3 (later) or f + 3 (earlier).
      const int32_t source = offsetMs < 0 ? frame + 3 : frame - 3;
      // A source outside frames 0..9 gives a silent frame of 3200 values: 1600 samples times 2
      // channels.
      const bool silent = source < 0 || source > 9;
      EXPECT_EQ(Processed(host, frame), silent ? Sound(3200, 0) : FrameSound(host.edit, source));
    }
  }
}

TEST(OffsetSound, HalfFramesAt30Fps) {
  const Edit edit = TenFramesAt30();
  struct Case { int32_t offsetMs, frame; Sound expected; };
  // 50 ms at 48000 Hz is 2400 samples, one and a half frames. At +50 ms frame 1 starts its reading
  // at 1600 - 2400 = -800, so it gets 800 silent samples and then frame 0's first 800. At -50 ms
  // frame 8 reads from 12800 + 2400 = 15200, which is sample 800 of frame 9, and then runs 800
  // past the end of the edit.
  const Case cases[] = {
      {50, 0, Pieces(edit, {{-1, 0, 1600}})},
      {50, 1, Pieces(edit, {{-1, 0, 800}, {0, 0, 800}})},
      {50, 2, Pieces(edit, {{0, 800, 800}, {1, 0, 800}})},
      {50, 9, Pieces(edit, {{7, 800, 800}, {8, 0, 800}})},
      {-50, 0, Pieces(edit, {{1, 800, 800}, {2, 0, 800}})},
      {-50, 8, Pieces(edit, {{9, 800, 800}, {-1, 0, 800}})},
      {-50, 9, Pieces(edit, {{-1, 0, 1600}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offsetMs << " ms, frame " << c.frame);
    ReferenceHost host(GetFilterTable, edit);
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, c.offsetMs}}));
    EXPECT_EQ(Processed(host, c.frame), c.expected);
  }
}

TEST(OffsetSound, ShiftInSamplesPerChannel) { exact::CheckShifts(GetFilterTable); }

TEST(OffsetReads, GatherCountsAcrossFrameRates) { exact::CheckGatherCounts(GetFilterTable); }

TEST(OffsetAllocation, OneBufferWithRoomForTheLongestFrames) {
  // The allocation tests need the replaced malloc; under AddressSanitizer they are skipped rather
  // than reported as passing.
  if (!AllocationProbeAvailable()) GTEST_SKIP() << "malloc belongs to the sanitizer";
  exact::CheckGatherAllocations(GetFilterTable, kAllocationProbe);
}

TEST(OffsetAllocation, NoneWithoutAnOffset) {
  if (!AllocationProbeAvailable()) GTEST_SKIP() << "malloc belongs to the sanitizer";
  exact::CheckNothingAllocatedWithoutOffset(GetFilterTable, kAllocationProbe);
}

TEST(OffsetFailures, RefusedAllocationSwitchesTheOffsetOff) {
  if (!AllocationProbeAvailable()) GTEST_SKIP() << "malloc belongs to the sanitizer";
  exact::CheckRefusedAllocation(GetFilterTable, kAllocationProbe);
}

TEST(OffsetGolden, RendersMatchTheWholeStreamRuleAndTheirDigests) {
  for (const exact::GoldenRender& golden : exact::GoldenRenders()) {
    SCOPED_TRACE(golden.name);
    Edit edit;
    // Render fills edit with the sound it rendered, so the oracle works on the same input.
    const Sound rendered = exact::Render(GetFilterTable, golden, &edit);
    // EXPECT_TRUE on == reports a mismatch without printing both long sample lists.
    EXPECT_TRUE(rendered == OracleRender(edit, golden.settings));
  }
  exact::CheckGoldenRenders(GetFilterTable);
}

TEST(OffsetReads, FramesReadInOrderWithSilentEdgeFrames) {
  struct Case { int32_t offsetMs, frame; std::vector<int32_t> framesRead; };
  // Each case reads 20 frames: 8 real frames plus 12 repeats of frame 9, or 17 repeats of frame 0
  // plus frames 0, 1 and 2.
  const Case cases[] = {
      // Forward from frame 2: frames 2..9, then the last frame 12 more times as silence.
      {-100, 2, {2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
      // Up to frame 2: 17 frames before the edit, read as frame 0, then 0, 1, 2.
      {100, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsetMs);
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, c.offsetMs}}));
    Processed(host, c.frame);
    // GetFileInfo comes first and GetSelection last. Together with the size check below, this
    // leaves only ReadFrameAudio calls in between.
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls.front().service, HostService::GetFileInfo);
    EXPECT_EQ(host.calls.back().service, HostService::GetSelection);
    std::vector<int32_t> framesRead;
    for (const HostCall& call : host.CallsOf(HostService::ReadFrameAudio)) {
      framesRead.push_back(call.frame);
      EXPECT_TRUE(call.knownHandle);
    }
    EXPECT_EQ(framesRead, c.framesRead);
    EXPECT_EQ(host.calls.size(), c.framesRead.size() + 2);
  }
}

TEST(OffsetFailures, FileInfoNotGivenOrUnusable) {
  struct Case { const char* name; int32_t answer, videoRate, videoScale, audioRate; };
  // Every case must leave frame 4 exactly as it came, allocate nothing and stop after GetFileInfo.
  // 1000 fps at 999 Hz, for example, gives frames of 0.999 samples.
  const Case cases[] = {
      {"answer 0", 0, 30, 1, 48000},
      {"answer 2", 2, 30, 1, 48000},
      {"videoRate 0", 1, 0, 1, 48000},
      {"videoRate negative", 1, -30, 1, 48000},
      {"videoScale 0", 1, 30, 0, 48000},
      {"videoScale negative", 1, 30, -1, 48000},
      {"audioRate 0", 1, 30, 1, 0},
      {"audioRate negative", 1, 30, 1, -48000},
      {"a frame lasting 68 years", 1, 1, INT_MAX, 48000},
      {"frames of 2^31 samples", 1, 1, 1, INT_MAX},
      {"everything at the limits", 1, INT_MAX, INT_MAX, INT_MAX},
      {"frames shorter than a sample", 1, 1000, 1, 999},
      {"frames of a billionth of a sample", 1, INT_MAX, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, -100}}));
    host.getFileInfoAnswer = c.answer;
    host.fileInfo.videoRate = c.videoRate;
    host.fileInfo.videoScale = c.videoScale;
    host.fileInfo.audioRate = c.audioRate;
    ArmAllocationProbe(host, false);
    const Sound sound = Processed(host, 4);
    const AllocationReport report = DisarmAllocationProbe(host);
    EXPECT_EQ(sound, FrameSound(host.edit, 4));
    // The failed offset is only skipped for this frame; the slider keeps its -100.
    EXPECT_EQ(host.trackValues()[TRACK_OFFSET_MS], -100);
    EXPECT_EQ(report.allocations, 0);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].service, HostService::GetFileInfo);
    EXPECT_EQ(host.calls[1].service, HostService::GetSelection);
  }
}

TEST(OffsetFailures, UnworkableFramesAreLeftAloneWithoutAHostCall) {
  struct Case { const char* name; int32_t currentFrame, frameCount, audioChannels; };
  // Each case must give back the buffer as it came. Only GetSelection is called, before any
  // GetFileInfo.
  const Case cases[] = {
      {"frame before the edit", -1, 10, 2}, {"frame past the edit", 10, 10, 2},
      {"empty edit", 0, 0, 2},              {"no channels", 4, 10, 0},
      {"negative channels", 4, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, 100}}));
    Sound sound = FrameSound(host.edit, 4);
    const int32_t channels = c.audioChannels > 0 ? c.audioChannels : 1;
    // 3200 / 2 = 1600 samples per channel, resized to the case's channel count; a zero or negative
    // count is treated as 1, giving 1600 values.
    sound.resize(sound.size() / 2 * static_cast<size_t>(channels));
    const Sound before = sound;
    ProcFields fields{c.currentFrame, c.frameCount, 1600, c.audioChannels};
    EXPECT_EQ(host.CallFilterProc(fields, sound), 1);
    EXPECT_EQ(sound, c.audioChannels > 0 ? before : Sound());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].service, HostService::GetSelection);
    EXPECT_TRUE(host.faults.empty()) << host.faults.front();
  }
}

TEST(OffsetSecondRead, TheSecondReadDecides) {
  struct Case { int32_t movedTo; bool readsFrames; };
  // The slider is read before and after GetFileInfo, and the second value rules. Moving it to 0
  // means no frame is read at all; -50 gives a half-frame shift instead of a whole one.
  for (const Case& c : {Case{100, true}, Case{0, false}, Case{-50, true}}) {
    SCOPED_TRACE(c.movedTo);
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, -100}}));
    // The slider moves while the host answers GetFileInfo, between the two reads.
    host.onServiceCall = [&host, &c](HostService service) {
      if (service == HostService::GetFileInfo) host.trackValues()[TRACK_OFFSET_MS] = c.movedTo;
    };
    const Sound sound = Processed(host, 5);
    FilterSettings settings;
    settings.offsetMs = c.movedTo;
    EXPECT_EQ(sound, OracleFrame(host.edit, settings, 5));
    EXPECT_EQ(host.CallsOf(HostService::ReadFrameAudio).empty(), !c.readsFrames);
  }
}

TEST(OffsetHostileLengths, LengthsNoFrameCanHaveCountAsEmpty) {
  for (int32_t answer : {0, -1, -1600, 1602, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(answer);
    ReferenceHost host(GetFilterTable, TenFramesAt30());
    // Even answers run with +100 ms and odd ones with -100 ms. 0, -1600, 1602 and INT_MIN shift
    // forward; -1 and INT_MAX shift back.
    ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, answer % 2 == 0 ? 100 : -100}}));
    host.readLengthAnswer = [answer](int32_t, int32_t) { return answer; };
    // Every length that no 1600-sample frame can have is read as an empty frame, so the whole
    // 3200-value output is silent.
    EXPECT_EQ(Processed(host, 5), Sound(3200, 0));
  }
}

TEST(OffsetHostileLengths, ShortFramesLeaveTheMissingPartSilent) {
  ReferenceHost host(GetFilterTable, TenFramesAt30());
  ApplySettings(host, SliderSettings({{TRACK_OFFSET_MS, -50}}));
  // Every frame claims only its first 1000 samples: 24 frames of 1000 were gathered.
  host.readLengthAnswer = [](int32_t, int32_t natural) { return natural < 1000 ? natural : 1000; };
  const Sound sound = Processed(host, 0);
  // The copy starts 2400 samples in: frame 2's first 400 of its 1000, then frame 3's.
  EXPECT_EQ(sound, Pieces(host.edit, {{2, 400, 600}, {3, 0, 1000}}));
}

// Whole edits rendered frame by frame through the host, against the whole-stream rule.
TEST(OffsetDifferential, RenderedEditsMatchTheWholeStreamRule) {
  struct Rate { int32_t videoRate, videoScale; };
  const Rate rates[] = {{24000, 1001}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
  const int32_t audioRates[] = {44100, 48000, 22050};
  const int32_t offsets[] = {-599, -333, -150, -1, 1, 151, 220, 221, 599};
  // The seed rises once per edit, so each edit gets its own noise and its own selection start and
  // slider values.
  uint32_t seed = 7;
  for (const Rate& rate : rates) {
    for (int32_t audioRate : audioRates) {
      for (int32_t channels : {1, 2}) {
        // About 1.7 s, so the last frame is short and both ends of the edit matter.
        const Edit edit =
            NoiseEdit(audioRate, channels, rate.videoRate, rate.videoScale, audioRate * 17 / 10 + 7, ++seed);
        for (int32_t offsetMs : offsets) {
          SCOPED_TRACE(testing::Message() << rate.videoRate << "/" << rate.videoScale << " fps, "
                                          << audioRate << " Hz, " << channels << " ch, "
                                          << offsetMs << " ms");
          FilterSettings settings;
          settings.offsetMs = offsetMs;
          settings.hasSelection = true;
          // The selection starts on frame 3..7 and ends four frames before the last, with both
          // ramps of 0..3 frames.
          settings.selectionStart = 3 + (seed % 5);
          settings.selectionEnd = FrameCount(edit) - 4;
          settings.frontFrames = static_cast<int32_t>(seed % 4);
          settings.backFrames = static_cast<int32_t>((seed / 4) % 4);
          ReferenceHost host(GetFilterTable, edit);
          // Calls are counted but not stored across the many renders of this loop.
          host.recordCalls = false;
          ApplySettings(host, HostSettingsFor(settings));
          const Sound rendered = host.RenderEdit();
          EXPECT_TRUE(rendered == OracleRender(edit, settings));
          EXPECT_TRUE(host.faults.empty());
        }
      }
    }
  }
}

}  // namespace
