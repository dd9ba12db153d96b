// Long renders: memory stays bounded whatever the length, and an interrupted render
// leaves nothing behind and an old output as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Writes `seconds` of 48000 Hz stereo, a second at a time.
void WriteLongWav(const std::string& path, int seconds) {
  SF_INFO info = {};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  const AudioData second = TestSound(48000, 2, 1.0);
  for (int i = 0; i < seconds; ++i) sf_writef_short(file, second.samples.data(), 48000);
  sf_close(file);
}

class LongRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDirectory;
    WriteLongWav(scratch_->Path("minute.wav"), 60);
    WriteLongWav(scratch_->Path("long.wav"), 20 * 60);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static ScratchDirectory* scratch_;
};
ScratchDirectory* LongRender::scratch_ = nullptr;

constexpr long kPeakLimitKilobytes = 64 * 1024;

// Peak memory for 20 minutes is that of one minute, and far below what holding the
// sound would take (230 MB for the 20 minutes), for a sound file and for a video.
TEST_F(LongRender, PeakMemoryDoesNotGrowWithTheLength) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  // A video of 10 minutes: a tiny picture at 30 fps, FLAC sound.
  const std::string video = scratch_->Path("long.mkv");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=s=16x16:r=30:d=600", "-f", "lavfi", "-i",
                         "sine=r=48000:d=600", "-ac", "2", "-c:v", "ffv1", "-c:a", "flac", video}));
  struct Case {
    const char* name;
    std::string shortInput, longInput, output;
  };
  const Case cases[] = {
      {"sound file", scratch_->Path("minute.wav"), scratch_->Path("long.wav"), scratch_->Path("out.wav")},
      {"video", "", video, scratch_->Path("out.mkv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun longRun = RunBrisdale({"render", c.longInput, c.output, "--quiet", "--offset-ms", "100",
                                            "--select", "100:17000", "--plot", scratch_->Path("long.png"), "-y"});
    ASSERT_EQ(longRun.status, 0) << longRun.errors;
    EXPECT_LT(longRun.peakKilobytes, kPeakLimitKilobytes);
    std::printf("%s: peak %ld KiB\n", c.name, longRun.peakKilobytes);
    if (c.shortInput.empty()) continue;
    const ProgramRun shortRun = RunBrisdale({"render", c.shortInput, c.output, "--quiet", "--offset-ms", "100",
                                             "--select", "100:1000", "--plot", scratch_->Path("short.png"), "-y"});
    ASSERT_EQ(shortRun.status, 0) << shortRun.errors;
    EXPECT_LT(longRun.peakKilobytes - shortRun.peakKilobytes, 8 * 1024)
        << "one minute: " << shortRun.peakKilobytes << " KiB, 20 minutes: " << longRun.peakKilobytes << " KiB";
  }
}

// Whether the process holds a file open in the directory: its output, being written.
bool WritesIn(pid_t process, const std::string& directory) {
  const std::string fds = "/proc/" + std::to_string(process) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, std::filesystem::directory_options::skip_permission_denied)) {
    std::error_code failure;
    const std::string target = std::filesystem::read_symlink(entry.path(), failure).string();
    if (!failure && target.rfind(directory + "/", 0) == 0) return true;
  }
  return false;
}

// Ctrl-C, SIGTERM or kill -9 in the middle of a render: nothing of the new output is
// left, the old output stays as it was, and the program ends by the signal. The output
// is written without a name, so that even kill -9, which no handler sees, leaves no
// file behind.
TEST_F(LongRender, InterruptedRenderLeavesNothingBehind) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signalNumber);
    ScratchDirectory scratch;
    const std::string output = scratch.Path("out.wav");
    std::ofstream(output) << "the old output";
    const pid_t child = fork();
    if (child == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      const std::string input = scratch_->Path("long.wav");
      execl(BRISDALE_PROGRAM, BRISDALE_PROGRAM, "render", input.c_str(), output.c_str(), "--offset-ms", "-50",
            "--overwrite", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait for the new output to be open, then interrupt.
    bool writing = false;
    for (int wait = 0; wait < 2000 && !writing; ++wait) {
      writing = WritesIn(child, scratch.path());
      if (!writing) usleep(2000);
    }
    EXPECT_TRUE(writing) << "the output was never seen open";
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(FileBytes(output), "the old output");
  }
}

}  // namespace
