#pragma once
// Files for the tests: scratch directories, programs run as a user runs them, and
// small sound files made and read through libsndfile.

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

// Sound as the tests make and read it: interleaved 16-bit.
struct AudioData {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;
};

// A fresh directory per test, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Entries() const;  // names in it, sorted

 private:
  std::string path_;
};

struct ProgramRun {
  int status;          // exit status; 128 + signal when killed
  std::string output;  // stdout
  std::string errors;  // stderr
  long peakKilobytes;  // the child's peak resident memory
};

// Runs a program with these arguments (no shell involved in their words).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// Reproducible sound: a sweep with noise, loud enough that no frame is silent.
AudioData TestSound(int32_t sampleRate, int32_t channels, double seconds);

// Writes a file through libsndfile; format is a full SF_FORMAT value. Floating-point
// formats get full scale 1.0 for 32768.
void WriteSoundFile(const std::string& path, const AudioData& audio, int format);
// Reads a file's samples as libsndfile gives them in 16 bits.
AudioData ReadSoundFile(const std::string& path);
std::string FileBytes(const std::string& path);
