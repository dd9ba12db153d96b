// Opening inputs: the frame grid comes from the video stream (its rate as an exact
// fraction, its frames counted), or from the requested rate for sound files; the
// request's rate replaces a video's with a note.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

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

struct SpanCase {
  const char* name;
  ClipRecipe clip;
  GridSource source;
  int32_t rate, scale, frames;  // frames 0: only more than the video's own
  const char* note;
};

// A picture with holes is an edit of its span on the stream's rate, the frame before
// each hole held, as an editor lays it out; one whose frames sit on no grid takes its
// average rate over the span. Either way the note says so.
TEST(MediaInput, PictureWithHolesIsAnEditOfItsSpan) {
  auto dropped = [](const std::string& container, const std::string& video, const std::string& audio,
                    const std::string& select, const std::string& mode) {
    ClipRecipe recipe = Clip(container, video, audio, "25", 2.0);
    recipe.videoFilter = "select='" + select + "'";
    recipe.extra = {"-fps_mode", mode};
    return recipe;
  };
  ClipRecipe jitter = Clip("mkv", "ffv1", "flac", "25", 2.0);
  // Every other frame 13 ms late, in milliseconds.
  jitter.videoFilter = "settb=1/1000,setpts=N*40+mod(N\\,2)*13";
  jitter.extra = {"-fps_mode", "passthrough", "-enc_time_base", "1/1000"};
  const SpanCase cases[] = {
      {"mkv, every third frame dropped", dropped("mkv", "ffv1", "flac", "not(eq(mod(n\\,3)\\,2))", "vfr"),
       GridSource::VideoStream, 25, 1, 50, "the video has 16 holes, 0.640 s without frames in all (0.040 s at 0.080 s"},
      {"mp4, 0.7 s missing (its average rate is lower)",
       dropped("mp4", "libx264", "aac", "not(between(t\\,0.5\\,1.16))", "vfr"), GridSource::VideoStream, 25, 1,
       50, "the video has no frames for 0.680 s at 0.520 s; the frame before it is held"},
      {"avi, dropped frames stored as empty chunks",
       dropped("avi", "mpeg4", "pcm_s16le", "not(between(t\\,1\\,1.1))", "passthrough"), GridSource::VideoStream,
       25, 1, 50, "the video has no frames for 0.120 s at 1.000 s"},
      {"mkv, frames off any grid", jitter, GridSource::VideoAverage, 25, 1, 0, "the video's frame rate varies"},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const MediaInput input = OpenForTest(MakeClip(scratch.path(), "in", c.clip));
    EXPECT_EQ(input.gridSource, c.source);
    EXPECT_EQ(input.grid.videoRate, c.rate);
    EXPECT_EQ(input.grid.videoScale, c.scale);
    if (c.frames > 0) {
      EXPECT_EQ(input.grid.frameCount, c.frames);
      EXPECT_LT(input.videoFrames, c.frames);
    } else {
      EXPECT_GE(input.grid.frameCount, input.videoFrames);
    }
    ASSERT_EQ(input.notes.size(), 1u);
    EXPECT_NE(input.notes[0].find(c.note), std::string::npos) << input.notes[0];
  }
}

// Sets the frame count of an AVI's main header and of its first stream header.
void SetAviFrameCount(const std::string& path, uint32_t frames) {
  std::string bytes = FileBytes(path);
  // avih: 8 bytes of chunk header, then 4 words before dwTotalFrames; strh: 8 bytes, 2
  // four-character codes, 2 words of flags, priority and language, then 5 words
  // before dwLength.
  for (const auto& [chunk, offset] : {std::pair<const char*, size_t>{"avih", 8 + 16}, {"strh", 8 + 8 + 8 + 20}}) {
    const size_t at = bytes.find(chunk);
    ASSERT_NE(at, std::string::npos) << chunk;
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>(frames >> (8 * i));
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An AVI that holds every byte it says it has is whole, though its header counts more
// frames than it holds: the edit is the frames that are there.
TEST(MediaInput, WholeAviIsNotTruncatedByItsHeadersCount) {
  ScratchDirectory scratch;
  const std::string path = MakeClip(scratch.path(), "in", Clip("avi", "mpeg4", "pcm_s16le", "25", 2.0));
  SetAviFrameCount(path, 60);
  const MediaInput input = OpenForTest(path);
  EXPECT_EQ(input.grid.frameCount, 50);
  EXPECT_EQ(input.editLength, 96000);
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
