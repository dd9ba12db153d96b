// Decoded pictures in presentation order, each on its edit frame, at the size asked.
#include <gtest/gtest.h>

#include "media/media_input.h"
#include "media/video_frames.h"
#include "tests/media/clips.h"
#include "tests/common/test_files.h"

namespace {

TEST(VideoFrames, EveryPictureOnItsFrame) {
  struct Case {
    const char* name;
    ClipRecipe clip;
  };
  const Case cases[] = {
      {"mkv, millisecond timestamps", Clip("mkv", "ffv1", "flac", "30000/1001")},
      {"mp4 with B-frames", Clip("mp4", "libx264", "aac", "30000/1001")},
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaInput input = OpenForTest(MakeClip(scratch.path(), "clip", c.clip));
    std::string error;
    VideoFrameReader frames;
    ASSERT_TRUE(frames.Open(input, PictureFormat::Gray8, 16, 12, error)) << error;
    VideoPicture picture;
    int64_t count = 0;
    // The loop runs only while Next answers 1; any other answer ends it, and the count check after
    // it then shows whether pictures went missing or came twice.
    while (frames.Next(picture, error) == 1) {
      EXPECT_EQ(picture.gridFrame, count);
      // Frame n of a 30000/1001 grid starts at n * 1001 / 30000 s, so frame 30 lies at 1.001 s;
      // the 1 ms tolerance absorbs timestamp rounding such as the mkv's millisecond ticks.
      EXPECT_NEAR(picture.seconds, static_cast<double>(count) * 1001 / 30000, 0.001);
      EXPECT_EQ(picture.width, 16);
      EXPECT_EQ(picture.height, 12);
      ++count;
    }
    EXPECT_EQ(count, input.grid.frameCount);

    // The seek comes after the stream was read to its end, so the reader must be able to go back.
    ASSERT_TRUE(frames.SeekToFrame(17, error)) << error;
    ASSERT_EQ(frames.Next(picture, error), 1) << error;
    EXPECT_EQ(picture.gridFrame, 17);
  }
}

}  // namespace
