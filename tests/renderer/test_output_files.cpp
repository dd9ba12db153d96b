// Nothing is lost in writing: an output that is a symbolic link is written to its
// target, an existing output keeps its permissions, and the input's metadata stays
// where the output can hold it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

TEST(OutputFiles, SymbolicLinkIsWrittenThrough) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 0.5), kWav16);
  ASSERT_EQ(mkdir(scratch.Path("takes").c_str(), 0777), 0);
  struct Case {
    const char* name;
    bool targetExists;
  };
  for (const Case c : {Case{"to a file", true}, Case{"to no file yet", false}}) {
    SCOPED_TRACE(c.name);
    const std::string target = scratch.Path("takes/final.wav");
    unlink(target.c_str());
    unlink(scratch.Path("out.wav").c_str());
    if (c.targetExists) std::ofstream(target) << "the old take";
    ASSERT_EQ(symlink("takes/final.wav", scratch.Path("out.wav").c_str()), 0);
    const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--quiet",
                                        "--offset-ms", "20", "--overwrite"});
    ASSERT_EQ(run.status, 0) << run.errors;
    struct stat link;
    ASSERT_EQ(lstat(scratch.Path("out.wav").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadSoundFile(target).samples.size(), 4000u);
  }
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.wav", "out.wav", "takes"}));
}

TEST(OutputFiles, ExistingOutputKeepsItsPermissions) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 0.5), kWav16);
  for (mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0664}}) {
    SCOPED_TRACE(mode);
    std::ofstream(scratch.Path("out.wav")) << "old";
    ASSERT_EQ(chmod(scratch.Path("out.wav").c_str(), mode), 0);
    const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--quiet", "-y"});
    ASSERT_EQ(run.status, 0) << run.errors;
    struct stat status;
    ASSERT_EQ(stat(scratch.Path("out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

// Titles and the BWF time reference of a WAV go to a WAV; the title to FLAC.
TEST(OutputFiles, SoundFileMetadataKept) {
  ScratchDirectory scratch;
  const AudioData sound = TestSound(48000, 2, 0.5);
  SF_INFO info = {};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = kWav16;
  SNDFILE* file = sf_open(scratch.Path("in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_set_string(file, SF_STR_TITLE, "Take 3");
  sf_set_string(file, SF_STR_ARTIST, "Field recorder");
  SF_BROADCAST_INFO broadcast = {};
  std::strcpy(broadcast.description, "scene 12");
  std::strcpy(broadcast.originator, "recorder");
  broadcast.time_reference_low = 123456789;
  broadcast.time_reference_high = 1;
  ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast), SF_TRUE);
  sf_writef_short(file, sound.samples.data(), 24000);
  sf_close(file);

  for (const char* name : {"out.wav", "out.flac"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path(name), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    SF_INFO written = {};
    SNDFILE* out = sf_open(scratch.Path(name).c_str(), SFM_READ, &written);
    ASSERT_NE(out, nullptr);
    const char* title = sf_get_string(out, SF_STR_TITLE);
    EXPECT_STREQ(title != nullptr ? title : "", "Take 3");
    if (std::string(name) == "out.wav") {
      SF_BROADCAST_INFO kept = {};
      ASSERT_EQ(sf_command(out, SFC_GET_BROADCAST_INFO, &kept, sizeof kept), SF_TRUE);
      EXPECT_EQ(kept.time_reference_low, 123456789u);
      EXPECT_EQ(kept.time_reference_high, 1u);
      EXPECT_STREQ(kept.description, "scene 12");
    }
    sf_close(out);
  }
}

// A video keeps its title, its chapters and its streams' tags.
TEST(OutputFiles, VideoMetadataAndChaptersKept) {
  ScratchDirectory scratch;
  const std::string clip = MakeClip(scratch.path(), "clip", ClipRecipe{});
  std::ofstream(scratch.Path("meta.txt")) << ";FFMETADATA1\ntitle=Our film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                                             "END=400\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\n"
                                             "END=1000\ntitle=Ending\n";
  const std::string input = scratch.Path("in.mkv");
  ASSERT_TRUE(RunFfmpeg({"-i", clip, "-i", scratch.Path("meta.txt"), "-map", "0", "-map_metadata", "1",
                         "-map_chapters", "1", "-c", "copy", "-metadata:s:a:0", "language=jpn", input}));
  const std::string output = scratch.Path("out.mkv");
  const ProgramRun run = RunBrisdale({"render", input, output, "--quiet", "--offset-ms", "-30"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const ProgramRun probe = RunProgram("ffprobe", {"-v", "error", "-show_chapters", "-show_entries",
                                                  "format_tags=title:stream_tags=language", "-of", "compact", output});
  ASSERT_EQ(probe.status, 0) << probe.errors;
  for (const char* part : {"tag:title=Opening", "tag:title=Ending", "start_time=0.400000", "tag:language=jpn",
                           "tag:title=Our film"}) {
    EXPECT_TRUE(Contains(probe.output, part)) << part << " in " << probe.output;
  }
}

}  // namespace
