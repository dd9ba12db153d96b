// Nothing is lost in writing: an existing file is replaced only when asked to, and
// only one the user may write; an output that is a symbolic link is written to its
// target, an existing output keeps its permissions, and the input's metadata stays
// where the output can hold it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/sync_clips.h"

namespace {

const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

struct ExistingCase {
  const char* name;
  std::vector<std::string> args;  // IN: a sound file, CLIP: a sync-test clip; names in the scratch folder
  const char* existing;           // the file that is there already
  const char* replaceWith;        // the option that allows replacing it
};

// An existing output, picture, or --apply output is refused, exit 1 and not a byte
// changed, before any work is done; --overwrite or -y replaces it.
TEST(OutputFiles, ExistingFilesAreReplacedOnlyWhenAsked) {
  const ExistingCase cases[] = {
      {"render's output", {"render", "IN", "out.wav"}, "out.wav", "--overwrite"},
      {"render's picture", {"render", "IN", "new.wav", "--plot", "p.png"}, "p.png", "-y"},
      {"measure's picture", {"measure", "CLIP", "--plot", "p.png", "--quiet"}, "p.png", "-y"},
      {"measure --apply's output", {"measure", "CLIP", "--quiet", "--apply", "out.mkv"}, "out.mkv", "-y"},
  };
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 0.5), kWav16);
  const std::string clip = WritePatternClip(scratch.Path("clip"), TestPattern(25, 1, 0.1), kLossless);
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string existing = scratch.Path(c.existing);
    std::ofstream(existing) << "the old file";
    const std::vector<std::string> before = scratch.Entries();
    std::vector<std::string> args;
    for (const std::string& word : c.args) {
      args.push_back(word == "IN" ? scratch.Path("in.wav") : word == "CLIP" ? clip
                     : word.find('.') != std::string::npos ? scratch.Path(word) : word);
    }
    const ProgramRun refused = RunBrisdale(args);
    ExpectRefusal(refused, 1, std::string(c.existing) + ": exists; nothing was written (--overwrite, or -y, replaces it)");
    EXPECT_EQ(FileBytes(existing), "the old file");
    EXPECT_EQ(scratch.Entries(), before);

    args.push_back(c.replaceWith);
    const ProgramRun replaced = RunBrisdale(args);
    ASSERT_EQ(replaced.status, 0) << replaced.errors;
    EXPECT_NE(FileBytes(existing), "the old file");
    for (const char* made : {"new.wav", "out.wav", "out.mkv", "p.png"}) unlink(scratch.Path(made).c_str());
  }
}

// Runs `brisdale render IN OUT --overwrite` as the user `uid` (dropping root's
// privileges in the child); the exit status, or -1 when that user cannot read IN.
int RenderAs(uid_t uid, const std::string& input, const std::string& output, const std::string& errors) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    if (access(input.c_str(), R_OK) != 0 || access(BRISDALE_PROGRAM, X_OK) != 0) _exit(125);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(file, STDERR_FILENO);
    execl(BRISDALE_PROGRAM, BRISDALE_PROGRAM, "render", input.c_str(), output.c_str(), "--overwrite", "--quiet",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

// Even with --overwrite, a file the user may not write is refused, as cp refuses it:
// a write-protected file of someone else's, in a folder both may write to (where a
// rename over it would succeed). Root may write to anything, so as root the render
// runs as another user.
TEST(OutputFiles, OverwriteRefusesAFileTheUserMayNotWrite) {
  ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0);
  const std::string input = scratch.Path("in.wav");
  WriteSoundFile(input, TestSound(8000, 1, 0.5), kWav16);
  const std::string theirs = scratch.Path("theirs.wav");
  const std::string mine = scratch.Path("mine.wav");
  std::ofstream(theirs) << "their take";
  std::ofstream(mine) << "my old take";
  const std::string errors = scratch.Path("errors.txt");
  std::ofstream(errors).close();
  ASSERT_EQ(chmod(errors.c_str(), 0666), 0);
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();  // nobody
  if (root) {
    ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chown(mine.c_str(), user, user), 0);
  }
  ASSERT_EQ(chmod(theirs.c_str(), 0444), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0644), 0);

  const int refused = root ? RenderAs(user, input, theirs, errors) : RunBrisdale({"render", input, theirs, "-y"}).status;
  if (refused == -1) GTEST_SKIP() << "the unprivileged user cannot reach the scratch folder or the program";
  EXPECT_EQ(refused, 1);
  if (root) {
    EXPECT_TRUE(Contains(FileBytes(errors), "theirs.wav: cannot be replaced: it may not be written to"))
        << FileBytes(errors);
  }
  EXPECT_EQ(FileBytes(theirs), "their take");
  // The same user replaces a file of their own in that folder.
  const int replaced = root ? RenderAs(user, input, mine, errors) : RunBrisdale({"render", input, mine, "-y"}).status;
  EXPECT_EQ(replaced, 0) << FileBytes(errors);
  EXPECT_EQ(ReadSoundFile(mine).samples.size(), 4000u);
}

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
