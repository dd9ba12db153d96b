/*
 * Gives the tests their files and child processes: scratch directories made under TMPDIR (or /tmp)
 * and removed with all they hold, programs run by fork and exec with stdout and stderr caught in
 * temporary files, and interleaved 16-bit sound made, written and read through libsndfile.
 * TemporaryFolder is read again at each call, so a test that changes TMPDIR moves every directory
 * and capture file made after it. Failures go through gtest's ADD_FAILURE and EXPECT macros
 * instead of exceptions, so callers still get a value back (a run with status -1, empty audio) and
 * the test goes on.
 */
#include "tests/common/test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Where the tests' temporary files go: TMPDIR, as for every other program, else /tmp.
std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the pattern never starts at the root as
  // "/brisdale-test.XXXXXX".
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // mkdtemp replaces the six X's in place, so the pattern string itself becomes the directory's
  // path.
  std::string pattern = TemporaryFolder() + "/brisdale-test.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  // The error_code overload keeps remove_all from throwing inside a destructor; a directory left
  // behind becomes a test failure instead.
  std::filesystem::remove_all(path_, error);
  if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
}

std::vector<std::string> ScratchDirectory::Entries() const {
  std::vector<std::string> names;
  // If the directory cannot be opened the list is simply empty.
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no order, so the names are sorted to compare reliably against an expected list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FileBytes(const std::string& path) {
  // Binary mode, so the bytes come back exactly as written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  // stdout and stderr go to files; fork and exec keep the arguments as they are.
  std::string outName = TemporaryFolder() + "/brisdale-out.XXXXXX";
  std::string errName = TemporaryFolder() + "/brisdale-err.XXXXXX";
  // mkstemp creates and opens each file; the descriptors are handed to the child and closed in the
  // parent only after it exits.
  const int out = mkstemp(&outName[0]);
  const int err = mkstemp(&errName[0]);
  // Status -1 marks a run that never started.
  ProgramRun run{-1, "", "", 0};
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot make temporary files in " << TemporaryFolder();
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH when the program name holds no slash; argv[0] is the name as given.
    execvp(program.c_str(), argv.data());
    // Reached only when exec fails; 127 is what a shell reports for a command not found, and _exit
    // skips the stdio buffers and exit handlers copied from the parent.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 returns the exit status and the child's resource usage together; ru_maxrss is in
  // kilobytes on Linux.
  wait4(child, &status, 0, &usage);
  // A killed child reads as 128 plus the signal, as shells report it: SIGKILL (9) gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKilobytes = usage.ru_maxrss;
  close(out);
  close(err);
  // Read back only after the child has exited, so its output is complete; the files are then
  // unlinked.
  run.output = FileBytes(outName);
  run.errors = FileBytes(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return run;
}

AudioData TestSound(int32_t sampleRate, int32_t channels, double seconds) {
  AudioData audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  // Truncated to whole samples per channel: 0.5 s at 44100 Hz gives 22050.
  const int64_t length = static_cast<int64_t>(seconds * sampleRate);
  // A fixed xorshift32 seed makes every call produce the same sound; the state advances once per
  // sample of each channel, so channels get different noise.
  uint32_t noise = 2463534242u;
  for (int64_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    for (int32_t channel = 0; channel < channels; ++channel) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double sweep = std::sin(2 * 3.14159265358979 * (200 + 300 * t + 100 * channel) * t);
      // A sweep of at most 12000 plus noise in -1000..1000 keeps every value within ±13000, well
      // inside int16.
      const double value = 12000 * sweep + static_cast<double>(noise % 2001) - 1000.0;
      audio.samples.push_back(static_cast<int16_t>(value));
    }
  }
  return audio;
}

void WriteSoundFile(const std::string& path, const AudioData& audio, int format) {
  SF_INFO info = {};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // libsndfile counts frames, one sample per channel, not samples.
  const sf_count_t frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    // libsndfile writes 16-bit values into a float file unscaled; full scale is 1.0.
    std::vector<float> scaled(audio.samples.begin(), audio.samples.end());
    // Dividing by 32768 maps -32768 to exactly -1.0.
    for (float& value : scaled) value /= 32768.0f;
    EXPECT_EQ(sf_writef_float(file, scaled.data(), frames), frames);
  } else {
    EXPECT_EQ(sf_writef_short(file, audio.samples.data(), frames), frames);
  }
  sf_close(file);
}

AudioData ReadSoundFile(const std::string& path) {
  AudioData audio;
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // A file that cannot be opened gives empty audio with rate and channels 0.
  if (file == nullptr) return audio;
  audio.sampleRate = info.samplerate;
  audio.channels = info.channels;
  // sf_readf_short converts whatever the file holds into 16 bits, so float files come back scaled
  // to int16.
  audio.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  EXPECT_EQ(sf_readf_short(file, audio.samples.data(), info.frames), info.frames);
  sf_close(file);
  return audio;
}
