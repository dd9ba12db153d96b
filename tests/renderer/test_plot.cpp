// The picture: which frames of a video it shows, and that a video's picture, or a part
// of a long edit, is drawn.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>

#include "renderer/plot.h"
#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Each case calls FramesToPicture on a 100-frame edit, drawing frames first..last, and lists the
// frames it must label, each with its text. With Marks(10, 80, 3, 3) the ramps lie inside the
// selection: frames 10..12 ramp in and 78..80 ramp out. So only 12 ("ramp-in"), 13 (first at full
// sound), 77 (last at full sound) and 78 ("ramp-out") are labelled.
struct PictureCase {
  const char* name;
  EdgeMarks marks;
  std::vector<PressDone> presses;
  int32_t first, last;  // the frames drawn
  std::vector<std::pair<int32_t, std::string>> expected;
};

// The marks for a selection from start to end with front and back ramps, in the same 100-frame
// edit that FramesToPicture is told about. The "no selection" case calls EdgeMarksFor with false
// instead.
EdgeMarks Marks(int32_t start, int32_t end, int32_t front, int32_t back) {
  return EdgeMarksFor(true, start, end, front, back, 100);
}

TEST(Plot, FramesToPicture) {
  const PictureCase cases[] = {
      {"ramps inside the edit", Marks(10, 80, 3, 3), {}, 0, 99,
       {{12, "ramp-in"}, {13, "first at full sound"}, {77, "last at full sound"}, {78, "ramp-out"}}},
      {"presses, one on a ramp's neighbour", Marks(10, 80, 3, 3),
       {{Button::Start, 13, "start@13"}, {Button::End, 50, "end@50"}}, 0, 99,
       {{12, "ramp-in"}, {13, "first at full sound, start pressed"}, {50, "end pressed"},
        {77, "last at full sound"}, {78, "ramp-out"}}},
      {"the whole edit selected, no ramps", Marks(0, 99, 0, 0), {}, 0, 99,
       {{0, "first at full sound"}, {99, "last at full sound"}}},
      {"only what the range shows", Marks(10, 80, 3, 3), {}, 0, 20, {{12, "ramp-in"}, {13, "first at full sound"}}},
      {"every frame silent", Marks(50, 50, 3, 3), {}, 0, 99, {}},
      {"no selection", EdgeMarksFor(false, 0, 0, 0, 0, 100), {{Button::End, 5, "end@5"}}, 0, 99,
       {{5, "end pressed"}}},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected list is sorted by frame (then by text) before the comparison, so
    // FramesToPicture must return its labels in that order. A case may list them in any order.
    std::vector<std::pair<int32_t, std::string>> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    // When a press falls on a frame that already has a label, the texts are joined on that one
    // frame, as "first at full sound, start pressed" shows, rather than given twice. Frames
    // outside first..last are dropped.
    EXPECT_EQ(FramesToPicture(c.marks, c.presses, 100, c.first, c.last), expected);
  }
}

// A PNG's width and height, from its header.
std::pair<int, int> PngSize(const std::string& bytes) {
  // Reads four bytes as a big-endian unsigned 32-bit number, as PNG stores its integers.
  auto word = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  // The 8-byte signature, the IHDR chunk's 4-byte length and its 4-byte type come first, so the
  // width is at byte 16 and the height at byte 20.
  return {word(16), word(20)};
}

// A video's picture has a band of frames above the waveform; a range draws part of it.
TEST(Plot, VideoPictureAndRange) {
  ScratchDirectory scratch;
  // A two-second clip at 25 fps, 50 frames, beside a sound file of the same length rendered with
  // --fps 25. The two pictures can then differ only by the video's band of frames.
  const std::string input = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", "flac", "25", 2.0));
  WriteSoundFile(scratch.Path("in.wav"), TestSound(48000, 2, 2.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::vector<std::string> settings = {"--quiet", "--offset-ms", "80", "--select", "10:40", "--front", "2",
                                             "--back", "2", "--press", "end@30"};
  std::vector<std::string> video = {"render", input, scratch.Path("out.mkv"), "--plot", scratch.Path("video.png"),
                                    "--plot-range", "0.2-1.0"};
  std::vector<std::string> sound = {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--fps", "25",
                                    "--plot", scratch.Path("sound.png")};
  video.insert(video.end(), settings.begin(), settings.end());
  sound.insert(sound.end(), settings.begin(), settings.end());
  const ProgramRun videoRun = RunBrisdale(video);
  ASSERT_EQ(videoRun.status, 0) << videoRun.errors;
  // The range 0.2-1.0 must still hold frames of the clip, or the program reports that the picture
  // shows no frames.
  EXPECT_EQ(videoRun.errors.find("the picture shows no frames"), std::string::npos) << videoRun.errors;
  const ProgramRun soundRun = RunBrisdale(sound);
  ASSERT_EQ(soundRun.status, 0) << soundRun.errors;
  const std::string videoPng = FileBytes(scratch.Path("video.png"));
  const std::string soundPng = FileBytes(scratch.Path("sound.png"));
  ASSERT_EQ(videoPng.substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(soundPng.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(PngSize(videoPng).first, PngSize(soundPng).first);
  // The video picture must be more than 100 pixels taller than the sound one, at the same width,
  // for the band of frames.
  EXPECT_GT(PngSize(videoPng).second, PngSize(soundPng).second + 100);

  // "0:60" runs past the clip's last frame, 49, and "30:20" runs backwards. Each is a command-line
  // error (exit 2) whose message names --plot-range.
  for (const char* range : {"0:60", "30:20"}) {
    SCOPED_TRACE(range);
    const ProgramRun bad = RunBrisdale({"render", input, scratch.Path("bad.mkv"), "--plot", scratch.Path("bad.png"),
                                        "--plot-range", range});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.errors.find("--plot-range"), std::string::npos) << bad.errors;
  }
  // Without --plot there is no picture for a range to apply to, so the range alone is refused.
  const ProgramRun alone = RunBrisdale({"render", input, scratch.Path("bad.mkv"), "--plot-range", "0:5"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.errors.find("--plot-range needs --plot"), std::string::npos) << alone.errors;
}

}  // namespace
