// `brisdale render` on videos, end to end, with clips made by the ffmpeg program: the
// frame grid is the video's, the picture and every other stream pass untouched, and
// the sound is what the reference host renders from the decoded input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/tracks.h"
#include "media/frame_grid.h"
#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// The test clips' clicks at 48000 Hz, samples apart.
constexpr int64_t kClickPeriodSamples = static_cast<int64_t>(kClickPeriodSeconds * 48000);

// The edit a host would hold: the decoded sound, moved by `delaySamples`, cut or
// filled with silence to the grid's frames.
Edit EditOf(const std::vector<int16_t>& decoded, int64_t delaySamples, const FrameGrid& grid) {
  Edit edit;
  edit.audioRate = 48000;
  edit.channels = 2;
  edit.videoRate = grid.videoRate;
  edit.videoScale = grid.videoScale;
  const int64_t length = GridFrameStart(grid, 48000, grid.frameCount);
  edit.samples.assign(static_cast<size_t>(length) * 2, 0);
  for (int64_t k = std::max<int64_t>(delaySamples, 0); k < length; ++k) {
    const int64_t source = k - delaySamples;
    if ((source + 1) * 2 > static_cast<int64_t>(decoded.size())) break;
    edit.samples[k * 2] = decoded[source * 2];
    edit.samples[k * 2 + 1] = decoded[source * 2 + 1];
  }
  return edit;
}

// Where a click begins: the first sample (left channel) within `reach` of `near` at
// `level` or louder; -1 when there is none.
int64_t ClickNear(const AudioData& sound, int64_t near, int64_t reach, int level) {
  const int64_t length = static_cast<int64_t>(sound.samples.size()) / sound.channels;
  for (int64_t k = std::max<int64_t>(0, near - reach); k < std::min(length, near + reach); ++k) {
    if (std::abs(sound.samples[k * sound.channels]) >= level) return k;
  }
  return -1;
}

struct LosslessCase {
  const char* name;
  ClipRecipe clip;
  FrameGrid grid;         // what the video's grid must be
  int64_t delaySamples;   // where the sound's first sample lies in the edit
};

// Lossless sound comes out sample for sample as the reference host renders the
// decoded input, with a selection given in times, ramps, presses and an offset.
TEST(VideoRender, LosslessSoundIsTheReferenceHostsRender) {
  ClipRecipe late = Clip("mkv", "ffv1", "flac", "25", 2.0);
  late.audioDelay = 0.5;
  const LosslessCase cases[] = {
      {"mkv ffv1 flac, 25 fps", Clip("mkv", "ffv1", "flac", "25", 2.0), {25, 1, 50}, 0},
      {"mov mpeg4 pcm, 29.97 fps", Clip("mov", "mpeg4", "pcm_s16le", "30000/1001", 2.0), {30000, 1001, 60}, 0},
      {"mkv flac starting 0.5 s late", late, {25, 1, 50}, 24000},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = MakeClip(scratch.path(), "in", c.clip);
    const std::string output = scratch.Path("out." + c.clip.container);
    const ProgramRun run = RunBrisdale({"render", input, output, "--quiet", "--offset-ms", "-120", "--select",
                                        "00:00:00.300-00:00:01.700", "--front", "3", "--back", "2", "--press",
                                        "end@1.5", "--press", "start@12"});
    ASSERT_EQ(run.status, 0) << run.errors;

    const int32_t firstShown = static_cast<int32_t>(GridFrameAtTime(c.grid, 300000000));
    HostSettings settings = SliderSettings({{TRACK_OFFSET_MS, -120}, {TRACK_FRONT_FRAMES, 3}, {TRACK_BACK_FRAMES, 2}});
    settings.selection = {HostSelection::Frames, firstShown,
                          static_cast<int32_t>(GridFrameBeforeTime(c.grid, 1700000000))};
    const std::vector<int16_t> expected = RenderOnReferenceHost(
        EditOf(DecodeWithFfmpeg(input), c.delaySamples, c.grid), settings,
        {{Button::End, static_cast<int32_t>(GridFrameAtTime(c.grid, 1500000000))}, {Button::Start, 12}});

    EXPECT_TRUE(DecodeWithFfmpeg(output) == expected);
    EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));
    EXPECT_EQ(scratch.Entries().size(), 2u);
  }
}

// AAC in MP4: the picture untouched, the silent frames silent, and the kept sound
// where the offset puts it (an encoder priming left in would move it 1024 samples).
TEST(VideoRender, Mp4AacPictureUntouchedSilenceSilent) {
  ScratchDirectory scratch;
  const std::string input = MakeClip(scratch.path(), "in", Clip("mp4", "libx264", "aac", "25", 3.0));
  const std::string output = scratch.Path("out.mp4");
  const ProgramRun run = RunBrisdale({"render", input, output, "--json", "--offset-ms", "-120", "--select",
                                      "0.5-2.5", "--front", "3", "--back", "3"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Frames 12.5 to 62.5 at 25 fps: selection 12..62, ramps on 14 and 60.
  EXPECT_TRUE(Contains(run.output, "\"rampIn\": 14, \"rampOut\": 60, \"silent\": [[0, 13], [61, 74]]")) << run.output;
  EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));

  const AudioData sound = ReadEditSound(output);
  ASSERT_EQ(sound.samples.size(), 75u * 1920 * 2);
  // Silence wherever no sound lies within two AAC frames.
  for (int64_t k = 0; k < 75 * 1920; ++k) {
    const bool farFromSound = k < 14 * 1920 - 2048 || k >= 61 * 1920 + 2048;
    if (farFromSound && (sound.samples[k * 2] != 0 || sound.samples[k * 2 + 1] != 0)) {
      ADD_FAILURE() << "sound at silent sample " << k;
      break;
    }
  }
  // The clicks of the input, 120 ms (5760 samples) earlier.
  for (int64_t click = kClickPeriodSamples * 3 - 5760; click < 60 * 1920; click += kClickPeriodSamples) {
    EXPECT_NEAR(static_cast<double>(ClickNear(sound, click, 1000, 11000)), static_cast<double>(click), 48.0);
  }
}

// FFmpeg reads what comes before a colon as a protocol; file names with colons are
// files all the same, for the input, the output and the picture.
TEST(VideoRender, FileNamesWithColons) {
  ScratchDirectory scratch;
  const std::string made = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", "flac", "25", 1.0));
  const std::string input = scratch.Path("take:1.mkv");
  ASSERT_EQ(std::rename(made.c_str(), input.c_str()), 0);
  const std::string output = scratch.Path("take:1 out.mkv");
  const ProgramRun run = RunBrisdale({"render", input, output, "--quiet", "--offset-ms", "40", "--press", "end@20",
                                      "--plot", scratch.Path("take:1.png")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.find("the picture shows no frames"), std::string::npos) << run.errors;
  // The ffmpeg program, too, takes them as files only by the file protocol's name.
  EXPECT_EQ(StreamPackets("file:" + output, "0:v:0"), StreamPackets("file:" + input, "0:v:0"));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"take:1 out.mkv", "take:1.mkv", "take:1.png"}));
}

struct RateCase {
  const char* rate;
  const char* grid;  // as --json reports it
  int32_t videoRate, videoScale, frames;
};

// The frame grid is the video's at the usual rates, and the sound spans its frames.
TEST(VideoRender, FrameGridAtTheUsualRates) {
  const RateCase cases[] = {
      {"24000/1001", "\"videoRate\": 24000, \"videoScale\": 1001, \"frameCount\": 24", 24000, 1001, 24},
      {"25", "\"videoRate\": 25, \"videoScale\": 1, \"frameCount\": 25", 25, 1, 25},
      {"30000/1001", "\"videoRate\": 30000, \"videoScale\": 1001, \"frameCount\": 30", 30000, 1001, 30},
      {"50", "\"videoRate\": 50, \"videoScale\": 1, \"frameCount\": 50", 50, 1, 50},
      {"60", "\"videoRate\": 60, \"videoScale\": 1, \"frameCount\": 60", 60, 1, 60},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    ScratchDirectory scratch;
    const std::string input = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", "flac", c.rate, 1.0));
    const std::string output = scratch.Path("out.mkv");
    const ProgramRun run = RunBrisdale({"render", input, output, "--json", "--offset-ms", "150"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(Contains(run.output, c.grid)) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"source\": \"video\"")) << run.output;
    const FrameGrid grid{c.videoRate, c.videoScale, c.frames};
    EXPECT_EQ(static_cast<int64_t>(DecodeWithFfmpeg(output).size()), 2 * GridFrameStart(grid, 48000, c.frames));
  }
}

// With two audio streams, the one chosen is rendered and the other copied as it is.
TEST(VideoRender, TwoAudioStreams) {
  ScratchDirectory scratch;
  ClipRecipe recipe = Clip("mkv", "ffv1", "flac", "25", 1.0);
  recipe.audioStreams = 2;
  const std::string input = MakeClip(scratch.path(), "in", recipe);
  struct Case {
    const char* name;
    std::vector<std::string> choice;
    int rendered;  // 0-based among the audio streams
  };
  const Case cases[] = {{"the default, stream 1", {}, 0}, {"--audio-stream 2", {"--audio-stream", "2"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = scratch.Path("out.mkv");
    std::vector<std::string> args = {"render", input, output, "--quiet", "--offset-ms", "200", "--overwrite"};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    const int copied = 1 - c.rendered;
    EXPECT_EQ(StreamPackets(output, "0:a:" + std::to_string(copied)),
              StreamPackets(input, "0:a:" + std::to_string(copied)));
    EXPECT_NE(DecodeWithFfmpeg(output, c.rendered), DecodeWithFfmpeg(input, c.rendered));
    EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));
  }
}

struct CodecCase {
  const char* name;
  ClipRecipe clip;
  std::vector<std::string> args;  // --audio-codec, when another codec is asked for
  const char* output;             // its extension
  const char* codec;              // what --json reports the sound written as
  bool lossless;
};

// Each codec that FFmpeg encodes comes back in place: lossless ones sample for
// sample, lossy ones with the clicks where they were.
TEST(VideoRender, CodecsRoundTrip) {
  const CodecCase cases[] = {
      {"aac in mp4", Clip("mp4", "libx264", "aac", "25", 1.0), {}, "mp4", "aac", false},
      {"mp3 in mp4", Clip("mp4", "libx264", "libmp3lame", "25", 1.0), {}, "mp4", "mp3", false},
      {"opus in mkv", Clip("mkv", "ffv1", "libopus", "25", 1.0), {}, "mkv", "opus", false},
      {"vorbis in webm", Clip("webm", "libvpx", "libvorbis", "25", 1.0), {}, "webm", "vorbis", false},
      {"flac in mkv", Clip("mkv", "ffv1", "flac", "25", 1.0), {}, "mkv", "flac", true},
      {"pcm in mov", Clip("mov", "mpeg4", "pcm_s16le", "25", 1.0), {}, "mov", "pcm_s16le", true},
      {"alac in mov", Clip("mov", "mpeg4", "alac", "25", 1.0), {}, "mov", "alac", true},
      {"aac in mov, asked for pcm", Clip("mov", "mpeg4", "aac", "25", 1.0), {"--audio-codec", "pcm"}, "mov",
       "pcm_s16le", true},
      {"flac in mkv, asked for aac", Clip("mkv", "ffv1", "flac", "25", 1.0), {"--audio-codec", "aac"}, "mkv",
       "aac", false},
      {"flac in mkv, asked for opus", Clip("mkv", "ffv1", "flac", "25", 1.0), {"--audio-codec", "opus"}, "mkv",
       "opus", false},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = MakeClip(scratch.path(), "in", c.clip);
    const std::string output = scratch.Path(std::string("out.") + c.output);
    std::vector<std::string> args = {"render", input, output, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(Contains(run.output, std::string("\"codec\": \"") + c.codec + "\", \"bitRate\"")) << run.output;
    EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));
    const AudioData before = ReadEditSound(input);
    const AudioData after = ReadEditSound(output);
    ASSERT_EQ(after.samples.size(), before.samples.size());
    if (c.lossless) {
      EXPECT_TRUE(after.samples == before.samples);
      continue;
    }
    // Each click of the input found again within a millisecond, where the output's
    // clicks are.
    const int64_t length = static_cast<int64_t>(before.samples.size()) / 2;
    for (int64_t near = 0; near < length; near += kClickPeriodSamples) {
      const int64_t click = ClickNear(before, near, 600, 11000);
      EXPECT_NEAR(static_cast<double>(ClickNear(after, near, 1200, 11000)), static_cast<double>(click), 48.0)
          << "click at " << click;
    }
  }
}

}  // namespace
