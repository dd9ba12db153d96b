// Videos `brisdale render` refuses: a nonzero exit, one line on stderr that says what
// is wrong, and nothing written or left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Keeps the first `percent` of the file.
void Truncate(const std::string& path, int percent) {
  const std::string bytes = FileBytes(path);
  // The kept length is rounded down: a 1001-byte file at 60 percent keeps 600 bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * percent / 100);
}

// Overwrites the file's first bytes, where a container's header lies.
void Scramble(const std::string& path) {
  std::string bytes = FileBytes(path);
  // Files shorter than 200 bytes are scrambled only as far as they go. The values wrap as they are
  // cast to char.
  for (size_t i = 0; i < 200 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces the first occurrence of `from` in the file by `to`, of the same length.
void Patch(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = FileBytes(path);
  const size_t at = bytes.find(from);
  // ASSERT_NE returns from this function on failure, so a missing pattern leaves the file as it
  // was.
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One refused render. status is the expected exit code. In these cases it is 2 for a bad option or
// output name and 1 for a problem found in the file or its streams. says is the text expected in
// the error line.
struct BadVideo {
  const char* name;
  ClipRecipe clip;
  std::function<void(const std::string& path)> spoil;  // may be empty
  const char* output;                                  // the output's extension
  std::vector<std::string> args;
  int status;
  const char* says;
};

TEST(VideoRenderErrors, OneLineAndNothingLeftBehind) {
  // +faststart moves the index to the front of the file, so cutting the file loses media while
  // keeping the index. The "index lost" case without it is refused as unreadable instead.
  ClipRecipe faststart = Clip("mp4", "libx264", "aac");
  faststart.extra = {"-movflags", "+faststart"};
  ClipRecipe longer = Clip("mkv", "ffv1", "flac");
  longer.seconds = 3;
  // Captured by value in its case's spoiler, which appends a second copy of the same recipe with
  // an earlier clock.
  const ClipRecipe stream = Clip("ts", "libx264", "aac");
  const BadVideo cases[] = {
      {"mkv cut short", longer, [](const std::string& p) { Truncate(p, 50); }, "mkv", {}, 1,
       "the file is truncated (its streams end at"},
      {"mp4 cut short, index first", faststart, [](const std::string& p) { Truncate(p, 60); }, "mp4", {}, 1,
       "the file is truncated (the video stream has"},
      {"avi cut short", Clip("avi", "mpeg4", "libmp3lame"), [](const std::string& p) { Truncate(p, 60); }, "avi", {},
       1, "the file is truncated (the video stream has"},
      {"mp4 cut short, index lost", Clip("mp4", "libx264", "aac"), [](const std::string& p) { Truncate(p, 60); },
       "mp4", {}, 1, "not a sound or video file that can be read"},
      {"ts whose clock goes back", stream,
       [stream](const std::string& p) { AppendClipToStream(p, stream, -1.0); }, "ts", {}, 1,
       "the video's timestamps go back from 2.360 s to 1.400 s (a discontinuity, as where recordings were joined); "
       "cut the file there"},
      {"mkv with a damaged header", Clip("mkv", "ffv1", "flac"), Scramble, "mkv", {}, 1,
       "not a sound or video file that can be read"},
      {"no audio", Clip("mkv", "ffv1", ""), {}, "mkv", {}, 1, "the video has no audio stream"},
      {"an unknown audio codec", Clip("mkv", "ffv1", "flac"),
       [](const std::string& p) { Patch(p, "A_FLAC", "A_XYZW"); }, "mkv", {}, 1,
       "audio stream 1 has a codec FFmpeg cannot decode"},
      {"a container that cannot hold the picture", Clip("mkv", "ffv1", "flac"), {}, "mp4", {}, 1,
       "MP4 (MPEG-4 Part 14) cannot hold stream 0 (video, ffv1)"},
      {"a container that cannot hold the sound", Clip("mp4", "libx264", "aac"), {}, "mp4",
       {"--audio-codec", "pcm"}, 1, "MP4 (MPEG-4 Part 14) cannot hold pcm_s16le sound"},
      {"an encoder that does not exist", Clip("mkv", "ffv1", "flac"), {}, "mkv", {"--audio-codec", "nonesuch"}, 2,
       "--audio-codec nonesuch: FFmpeg has no audio encoder of that name"},
      {"a stream that is not sound", Clip("mkv", "ffv1", "flac"), {}, "mkv", {"--audio-stream", "0"}, 2,
       "--audio-stream 0 is not an audio stream; the audio streams are 1"},
      {"a stream that is not there", Clip("mkv", "ffv1", "flac"), {}, "mkv", {"--audio-stream", "7"}, 2,
       "--audio-stream 7 is not an audio stream"},
      {"an output name of no container", Clip("mkv", "ffv1", "flac"), {}, "xyz", {}, 2,
       "no video container of that name"},
  };
  for (const BadVideo& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    ClipRecipe clip = c.clip;
    MakeClip(scratch.path(), "in", clip);
    const std::string input = scratch.Path("in." + clip.container);
    if (c.spoil) c.spoil(input);
    // The listing is taken after spoiling, so the check is that the render itself adds or leaves
    // nothing, not that the spoiler did nothing.
    const std::vector<std::string> before = scratch.Entries();
    const std::string inputBytes = FileBytes(input);

    std::vector<std::string> args = {"render", input, scratch.Path(std::string("out.") + c.output)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ExpectRefusal(run, c.status, c.says);
    EXPECT_EQ(scratch.Entries(), before);
    // A refused render must not touch its input either.
    EXPECT_EQ(FileBytes(input), inputBytes);
  }
}

}  // namespace
