// Videos whose timing is easy to get wrong: AVI captures with dropped frames and
// encoders whose priming AVI cannot mark, pictures with holes, a transport stream
// whose clock jumps. Each is judged as an editor importing the output sees it: the
// copied picture's packets and times as they were, and the sound ffmpeg decodes on
// the picture's clock where the render put it, sample for sample where it is lossless
// and within a millisecond where it is not. Each output is then rendered again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

constexpr int kRate = 48000;
constexpr int64_t kClickPeriodSamples = static_cast<int64_t>(kClickPeriodSeconds * kRate);
// The lag a render may add by encoding: a millisecond.
constexpr int64_t kLagTolerance = kRate / 1000;
// The shift asked of lossy renders: the clicks move 40 ms earlier.
constexpr int kOffsetMs = -40;
constexpr int64_t kOffsetSamples = kOffsetMs * kRate / 1000;

// Where each click of the left channel begins: the first sample at 0.35 of full scale
// or louder after a stretch below it.
std::vector<int64_t> Clicks(const std::vector<int16_t>& interleaved) {
  std::vector<int64_t> clicks;
  const int64_t length = static_cast<int64_t>(interleaved.size()) / 2;
  for (int64_t k = 0; k < length; ++k) {
    if (std::abs(interleaved[k * 2]) < 11000) continue;
    clicks.push_back(k);
    k += kClickPeriodSamples / 2;
  }
  return clicks;
}

// The output's sound on the picture's clock against the input's moved by `shift`
// samples, up to `pictureSamples`, the picture's end: every sample where the sound
// is lossless, every click within a millisecond where it is not.
void ExpectSoundInPlace(const std::vector<int16_t>& input, const std::vector<int16_t>& output, int64_t shift,
                        bool lossless, int64_t pictureSamples) {
  if (lossless) {
    ASSERT_EQ(shift, 0);
    const size_t length = std::min(input.size(), static_cast<size_t>(pictureSamples) * 2);
    ASSERT_GE(output.size(), length) << "sound lost before the picture's end";
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length), output.begin()));
    return;
  }
  const std::vector<int64_t> found = Clicks(output);
  int checked = 0;
  for (const int64_t click : Clicks(input)) {
    const int64_t expected = click + shift;
    if (expected < kClickPeriodSamples / 2 || expected + kClickPeriodSamples / 2 > pictureSamples) continue;
    const auto nearest = std::min_element(found.begin(), found.end(), [&](int64_t a, int64_t b) {
      return std::llabs(a - expected) < std::llabs(b - expected);
    });
    ASSERT_NE(nearest, found.end()) << "no click in the output";
    EXPECT_LE(std::llabs(*nearest - expected), kLagTolerance) << "the click expected at " << expected;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

struct TimingCase {
  const char* name;
  std::function<std::string(const std::string& directory)> make;  // makes the input, returns its path
  std::vector<std::string> args;                                   // more render options
  bool lossless;                                                   // the sound written
  double pictureSeconds;                                           // the picture's span
  const char* note;                                                // what the summary must say
};

ClipRecipe WithHole(ClipRecipe recipe, const std::string& from, const std::string& to) {
  recipe.videoFilter = "select='not(between(t\\," + from + "\\," + to + "))'";
  recipe.extra = {"-fps_mode", recipe.container == "avi" ? "passthrough" : "vfr"};
  return recipe;
}

std::function<std::string(const std::string&)> Made(const ClipRecipe& recipe) {
  return [recipe](const std::string& directory) { return MakeClip(directory, "in", recipe); };
}

TEST(VideoTiming, EveryStreamWhereItWasAfterRenderAndRenderAgain) {
  const ClipRecipe jumping = Clip("ts", "libx264", "aac", "25", 1.0);
  const TimingCase cases[] = {
      {"avi h264 + mp3", Made(Clip("avi", "libx264", "libmp3lame", "25", 2.0)), {}, false, 2.0,
       "cannot tell a player to skip the mp3 encoder's priming of 1105 samples (23.0 ms)"},
      {"avi mpeg4 + mp3, whose header counts an empty chunk", Made(Clip("avi", "mpeg4", "libmp3lame", "25", 2.0)),
       {}, false, 2.0, "the encoder is fed the sound from its sample 1105 on"},
      {"avi mjpeg + aac", Made(Clip("avi", "mjpeg", "aac", "25", 2.0)), {}, false, 2.0,
       "skip the aac encoder's priming of 1024 samples (21.3 ms)"},
      {"avi pcm, asked for aac", Made(Clip("avi", "mpeg4", "pcm_s16le", "25", 2.0)), {"--audio-codec", "aac"}, false,
       2.0, "skip the aac encoder's priming of 1024 samples"},
      {"avi capture with dropped frames", Made(WithHole(Clip("avi", "mpeg4", "pcm_s16le", "25", 2.0), "1", "1.1")),
       {}, true, 2.0, "the video has no frames for 0.120 s at 1.000 s"},
      {"mkv ffv1 + flac, 1 s without frames", Made(WithHole(Clip("mkv", "ffv1", "flac", "25", 3.0), "1", "1.96")),
       {}, true, 3.0, "the video has no frames for 1.000 s at 1.000 s; the frame before it is held"},
      {"ts h264 + aac, 1 s without frames", Made(WithHole(Clip("ts", "libx264", "aac", "25", 3.0), "1", "1.96")),
       {}, false, 3.0, "the video has no frames for 1.000 s at 1.000 s"},
      // ffmpeg starts the first clip's pictures 80 ms after its clock's start, for the
      // B-frames, and the second's at it: the pictures jump 1.92 s ahead after 1 s.
      {"ts whose clock jumps ahead",
       [jumping](const std::string& directory) {
         const std::string path = MakeClip(directory, "in", jumping);
         AppendClipToStream(path, jumping, 2.0);
         return path;
       },
       {}, false, 2.92, "the video has no frames for 0.920 s at 1.000 s"},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = c.make(scratch.path());
    const std::string extension = input.substr(input.rfind('.'));
    const std::string output = scratch.Path("out" + extension);
    const std::string again = scratch.Path("again" + extension);
    const int64_t pictureSamples = static_cast<int64_t>(c.pictureSeconds * kRate);
    const std::vector<int16_t> inputSound = DecodeOnPictureClock(input);

    std::vector<std::string> args = {"render", input, output};
    if (!c.lossless) args.insert(args.end(), {"--offset-ms", std::to_string(kOffsetMs)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    if (run.status != 0) continue;
    EXPECT_TRUE(Contains(run.output, c.note)) << run.output;
    EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));
    ExpectSoundInPlace(inputSound, DecodeOnPictureClock(output), c.lossless ? 0 : kOffsetSamples, c.lossless,
                       pictureSamples);

    // The output is an input like any other, and a render back puts the sound where it was.
    args = {"render", output, again, "--quiet"};
    if (!c.lossless) args.insert(args.end(), {"--offset-ms", std::to_string(-kOffsetMs)});
    const ProgramRun rerun = RunBrisdale(args);
    EXPECT_EQ(rerun.status, 0) << rerun.errors;
    if (rerun.status != 0) continue;
    EXPECT_EQ(StreamPackets(again, "0:v:0"), StreamPackets(input, "0:v:0"));
    ExpectSoundInPlace(inputSound, DecodeOnPictureClock(again), 0, c.lossless, pictureSamples);
  }
}

// Matroska stores milliseconds: AAC's priming of 1024 samples at 48000 Hz is 21.33 ms,
// and a first packet rounded to 21 ms would leave the sound a third of a millisecond
// later on every render. Render after render, the clicks stay where they were.
TEST(VideoTiming, MatroskaSoundStaysPutRenderAfterRender) {
  ScratchDirectory scratch;
  std::string previous = MakeClip(scratch.path(), "in", Clip("mkv", "libx264", "aac", "25", 2.0));
  const std::vector<int16_t> inputSound = DecodeOnPictureClock(previous);
  std::vector<int16_t> firstSound;
  for (int render = 1; render <= 3; ++render) {
    SCOPED_TRACE("render " + std::to_string(render));
    const std::string output = scratch.Path("out" + std::to_string(render) + ".mkv");
    const ProgramRun run = RunBrisdale({"render", previous, output, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<int16_t> sound = DecodeOnPictureClock(output);
    ExpectSoundInPlace(inputSound, sound, 0, false, 2 * kRate);
    if (render == 1) firstSound = sound;
    // A sample or two of difference comes from encoding again; a drift adds 16 a render.
    const std::vector<int64_t> first = Clicks(firstSound);
    const std::vector<int64_t> now = Clicks(sound);
    ASSERT_EQ(now.size(), first.size());
    for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(std::llabs(now[i] - first[i]), 4) << "click " << i;
    previous = output;
  }
}

}  // namespace
