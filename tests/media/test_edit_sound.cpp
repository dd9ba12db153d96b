// The edit's sound from a video: sample 0 at the first video frame's presentation
// time, the codec's priming gone, late sound preceded by silence, early sound cut.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/edit_sound.h"
#include "media/media_input.h"
#include "media/video_frames.h"
#include "tests/media/clips.h"
#include "tests/common/test_files.h"

namespace {

std::vector<int16_t> ReadEdit(const MediaInput& input, int64_t first, SoundReadStats* stats = nullptr) {
  EditSoundReader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(input, first, error)) << error;
  std::vector<int16_t> samples(static_cast<size_t>(input.editLength - first) * input.sound.channels);
  // In uneven pieces, as the renderer's window asks.
  int64_t done = 0;
  for (int64_t piece = 1; done < input.editLength - first; piece = piece * 3 % 9973 + 1) {
    const int64_t got = reader.Read(samples.data() + done * input.sound.channels, piece, error);
    EXPECT_GT(got, 0) << error;
    if (got <= 0) break;
    done += got;
  }
  std::string ignored;
  EXPECT_EQ(reader.Read(samples.data(), 1, ignored), 0);
  if (stats != nullptr) *stats = reader.stats();
  return samples;
}


// What the edit must hold: ffmpeg's decode of the stream, moved by the delay, cut or
// filled with silence to the edit's length.
std::vector<int16_t> Expected(const std::vector<int16_t>& decoded, int64_t delaySamples, int64_t length,
                              int channels) {
  std::vector<int16_t> edit(static_cast<size_t>(length) * channels, 0);
  for (int64_t k = 0; k < length; ++k) {
    const int64_t source = k - delaySamples;
    if (source < 0 || (source + 1) * channels > static_cast<int64_t>(decoded.size())) continue;
    for (int c = 0; c < channels; ++c) edit[k * channels + c] = decoded[source * channels + c];
  }
  return edit;
}

struct PlacementCase {
  const char* name;
  const char* container;
  const char* video;
  const char* audio;
  double delay;          // seconds the clip's sound starts after its picture
  int64_t delaySamples;  // where the sound's first sample lies in the edit
};

ClipRecipe ClipOf(const PlacementCase& c, double seconds) {
  ClipRecipe recipe = Clip(c.container, c.video, c.audio, "25", seconds);
  recipe.audioDelay = c.delay;
  return recipe;
}

// Codecs without priming, or whose container states it (MP4's edit list for AAC,
// Matroska's codec delay for Opus): the edit is ffmpeg's own decode, placed.
TEST(EditSound, SoundLiesOnTheVideosClock) {
  const PlacementCase cases[] = {
      {"mkv flac", "mkv", "ffv1", "flac", 0, 0},
      {"mkv flac, sound 0.5 s late", "mkv", "ffv1", "flac", 0.5, 24000},
      {"mkv flac, picture 0.32 s late", "mkv", "ffv1", "flac", -0.32, -15360},
      {"mov pcm, sound 0.5 s late", "mov", "mpeg4", "pcm_s16le", 0.5, 24000},
      {"mp4 aac with its priming", "mp4", "libx264", "aac", 0, 0},
      // ffmpeg's MP4 muxer gives a track that starts late an empty edit and no skip of
      // the priming: the file presents the priming frame, from 22944 on.
      {"mp4 aac, sound 0.5 s late", "mp4", "libx264", "aac", 0.5, 24000 - 1024 - 32},
      // ffmpeg's Matroska muxer moves the picture later by Opus's codec delay, rounded
      // to the millisecond (7 ms), and leaves the sound's first sample at 0.
      {"mkv opus with its codec delay", "mkv", "ffv1", "libopus", 0, -336},
  };
  ScratchDirectory scratch;
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeClip(scratch.path(), "clip", ClipOf(c, 1.2));
    const MediaInput input = OpenForTest(path);
    SoundReadStats stats;
    const std::vector<int16_t> edit = ReadEdit(input, 0, &stats);
    const int64_t delay = c.delaySamples;
    EXPECT_TRUE(edit == Expected(DecodeWithFfmpeg(path), delay, input.editLength, 2));
    EXPECT_EQ(stats.silenceBeforeSound, std::max<int64_t>(delay, 0));
    EXPECT_EQ(stats.droppedBeforeStart, std::max<int64_t>(-delay, 0));
  }
}

// The clicks of an AAC clip lie where they were made: a 1024-sample priming left in
// or taken twice would move them a whole AAC frame.
TEST(EditSound, AacClicksStayInPlace) {
  ScratchDirectory scratch;
  const MediaInput input = OpenForTest(MakeClip(scratch.path(), "clip", Clip("mp4", "libx264", "aac", "25", 1.2)));
  const std::vector<int16_t> edit = ReadEdit(input, 0);
  const int64_t period = std::llround(kClickPeriodSeconds * input.sound.sampleRate);
  for (int64_t click = 0; click + 48 < input.editLength; click += period) {
    SCOPED_TRACE(click);
    int64_t loudest = click;
    for (int64_t k = std::max<int64_t>(0, click - 1500); k < std::min(input.editLength, click + 1500); ++k) {
      if (std::abs(edit[k * 2]) > std::abs(edit[loudest * 2])) loudest = k;
    }
    EXPECT_NEAR(static_cast<double>(loudest), static_cast<double>(click), 48.0);
  }
}

// A reader opened further on (random access) gives the same samples as one that
// read from the start.
TEST(EditSound, OpeningFurtherOnMatchesReadingThrough) {
  const PlacementCase cases[] = {
      {"mkv flac", "mkv", "ffv1", "flac", 0.5, 0},
      {"mp4 aac", "mp4", "libx264", "aac", 0, 0},
  };
  ScratchDirectory scratch;
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaInput input = OpenForTest(MakeClip(scratch.path(), "clip", ClipOf(c, 2.0)));
    const std::vector<int16_t> whole = ReadEdit(input, 0);
    for (int64_t first : {int64_t{100}, int64_t{30000}, int64_t{61111}, input.editLength - 5}) {
      SCOPED_TRACE(first);
      const std::vector<int16_t> tail = ReadEdit(input, first);
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + first * 2));
    }
  }
}

TEST(EditSound, SoundFileFromAnySample) {
  ScratchDirectory scratch;
  const AudioData sound = TestSound(44100, 2, 0.5);
  WriteSoundFile(scratch.Path("in.flac"), sound, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const MediaInput input = OpenForTest(scratch.Path("in.flac"));
  EXPECT_TRUE(ReadEdit(input, 0) == sound.samples);
  const std::vector<int16_t> tail = ReadEdit(input, 12345);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), sound.samples.begin() + 12345 * 2));
}

// An input held in memory reads as its file does: the same grid, the same sound from
// the start and from further on (the readers seek in the bytes), the same pictures.
// The name it is opened under is no file, so nothing can come from the disk.
TEST(EditSound, InputInMemoryReadsAsItsFile) {
  struct MemoryCase {
    const char* name;
    std::string (*make)(const ScratchDirectory&);
  };
  const MemoryCase cases[] = {
      {"flac sound file",
       [](const ScratchDirectory& scratch) {
         WriteSoundFile(scratch.Path("in.flac"), TestSound(44100, 2, 0.5), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
         return scratch.Path("in.flac");
       }},
      {"mkv flac", [](const ScratchDirectory& scratch) { return MakeClip(scratch.path(), "clip", Clip("mkv", "ffv1", "flac", "25", 2.0)); }},
      {"mp4 aac", [](const ScratchDirectory& scratch) { return MakeClip(scratch.path(), "clip", Clip("mp4", "libx264", "aac", "25", 2.0)); }},
  };
  ScratchDirectory scratch;
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make(scratch);
    const MediaInput fromFile = OpenForTest(path);
    const std::string bytes = FileBytes(path);
    InputRequest request;
    request.path = scratch.Path("not-on-disk");
    request.bytes = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    MediaInput fromMemory;
    std::string error;
    ASSERT_EQ(OpenMediaInput(request, fromMemory, error), MediaStatus::Ok) << error;
    EXPECT_EQ(fromMemory.kind, fromFile.kind);
    EXPECT_EQ(fromMemory.grid.frameCount, fromFile.grid.frameCount);
    EXPECT_EQ(fromMemory.editLength, fromFile.editLength);
    EXPECT_EQ(fromMemory.firstFramePts, fromFile.firstFramePts);
    EXPECT_TRUE(ReadEdit(fromMemory, 0) == ReadEdit(fromFile, 0));
    const int64_t middle = fromFile.editLength / 2 + 7;
    EXPECT_TRUE(ReadEdit(fromMemory, middle) == ReadEdit(fromFile, middle));
    if (fromFile.kind != InputKind::Video) continue;
    VideoFrameReader fileFrames, memoryFrames;
    ASSERT_TRUE(fileFrames.Open(fromFile, PictureFormat::Gray8, 16, 16, error)) << error;
    ASSERT_TRUE(memoryFrames.Open(fromMemory, PictureFormat::Gray8, 16, 16, error)) << error;
    ASSERT_TRUE(fileFrames.SeekToFrame(30, error) && memoryFrames.SeekToFrame(30, error)) << error;
    VideoPicture filePicture, memoryPicture;
    ASSERT_EQ(fileFrames.Next(filePicture, error), 1) << error;
    ASSERT_EQ(memoryFrames.Next(memoryPicture, error), 1) << error;
    EXPECT_EQ(memoryPicture.gridFrame, filePicture.gridFrame);
    for (int row = 0; row < 16; ++row) {
      const uint8_t* expected = filePicture.pixels + row * filePicture.stride;
      EXPECT_TRUE(std::equal(expected, expected + 16, memoryPicture.pixels + row * memoryPicture.stride)) << row;
    }
  }
}

}  // namespace
