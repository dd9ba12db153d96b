// Opening inputs: the frame grid comes from the video stream (its rate as an exact
// fraction, its frames counted), or from the requested rate for sound files; the
// request's rate replaces a video's with a note.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "media/media_input.h"
#include "tests/media/clips.h"
#include "tests/common/test_files.h"

namespace {

struct GridCase {
  const char* name;
  ClipRecipe clip;
  int32_t rate, scale, frames;
};

TEST(MediaInput, FrameGridIsTheVideoStreams) {
  const GridCase cases[] = {
      {"mkv 23.976", Clip("mkv", "ffv1", "flac", "24000/1001", 1.0), 24000, 1001, 24},
      {"mkv 25", Clip("mkv", "ffv1", "flac", "25", 1.0), 25, 1, 25},
      {"mkv 29.97", Clip("mkv", "ffv1", "flac", "30000/1001", 1.0), 30000, 1001, 30},
      {"mkv 50", Clip("mkv", "ffv1", "flac", "50", 0.5), 50, 1, 25},
      {"mkv 59.94, millisecond timestamps", Clip("mkv", "ffv1", "flac", "60000/1001", 0.5), 60000, 1001, 30},
      {"mkv 60", Clip("mkv", "ffv1", "flac", "60", 0.5), 60, 1, 30},
      {"mp4 29.97 with B-frames", Clip("mp4", "libx264", "aac", "30000/1001", 1.0), 30000, 1001, 30},
      {"mov 25", Clip("mov", "mpeg4", "pcm_s16le", "25", 1.0), 25, 1, 25},
  };
  ScratchDirectory scratch;
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaInput input = OpenForTest(MakeClip(scratch.path(), "clip", c.clip));
    EXPECT_EQ(input.kind, InputKind::Video);
    EXPECT_EQ(input.grid.videoRate, c.rate);
    EXPECT_EQ(input.grid.videoScale, c.scale);
    EXPECT_EQ(input.grid.frameCount, c.frames);
    EXPECT_EQ(input.gridSource, GridSource::VideoStream);
    EXPECT_EQ(input.editLength, GridFrameStart(input.grid, 48000, c.frames));
    EXPECT_TRUE(input.notes.empty());
  }
}

TEST(MediaInput, RequestedRateReplacesTheVideosWithANote) {
  ScratchDirectory scratch;
  InputRequest request;
  request.path = MakeClip(scratch.path(), "clip", Clip("mkv", "ffv1", "flac", "25", 1.0));
  request.hasRate = true;
  request.videoRate = 30000;
  request.videoScale = 1001;
  MediaInput input;
  std::string error;
  ASSERT_EQ(OpenMediaInput(request, input, error), MediaStatus::Ok) << error;
  EXPECT_EQ(input.gridSource, GridSource::RateOverVideo);
  EXPECT_EQ(input.grid.videoRate, 30000);
  EXPECT_EQ(input.videoRate, 25);
  // One second of video covered by 29.97 fps frames: 30.
  EXPECT_EQ(input.grid.frameCount, 30);
  ASSERT_EQ(input.notes.size(), 1u);
  EXPECT_NE(input.notes[0].find("replaces the video's 25 fps"), std::string::npos) << input.notes[0];
}

TEST(MediaInput, VariableRateUsesTheAverageAndSaysSo) {
  ScratchDirectory scratch;
  ClipRecipe recipe = Clip("mkv", "ffv1", "flac", "25", 2.0);
  // Every third frame dropped, timestamps kept: frames are 40 or 80 ms apart.
  recipe.videoFilter = "select='not(eq(mod(n\\,3)\\,2))'";
  recipe.extra = {"-fps_mode", "vfr"};
  const MediaInput input = OpenForTest(MakeClip(scratch.path(), "vfr", recipe));
  EXPECT_EQ(input.gridSource, GridSource::VideoAverage);
  EXPECT_EQ(input.grid.frameCount, input.videoFrames);
  ASSERT_EQ(input.notes.size(), 1u);
  EXPECT_NE(input.notes[0].find("frame rate varies"), std::string::npos) << input.notes[0];
}

TEST(MediaInput, SoundFileGridCoversTheSound) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(48000, 1, 1.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const MediaInput input = OpenForTest(scratch.Path("in.wav"));
  EXPECT_EQ(input.kind, InputKind::SoundFile);
  EXPECT_EQ(input.gridSource, GridSource::DefaultRate);
  EXPECT_EQ(input.grid.videoRate, 30000);
  EXPECT_EQ(input.grid.frameCount, 30);  // 30 frames of 1601.6 samples cover 48000
  EXPECT_EQ(input.editLength, 48000);
}

}  // namespace
