#pragma once
// Where a render's sound goes: the one set of calls that the sound-file writer
// (media/sound_file_writer.h) and the container writer (media/container_writer.h) both
// answer. media/output_plan.h decides which one a render gets.

#include <cstdint>
#include <string>
#include <vector>

class SoundSink {
 public:
  virtual ~SoundSink() = default;  // an uncommitted file is removed
  // The next rendered samples of the edit, interleaved, `frames` per channel.
  virtual bool Write(const int16_t* interleaved, int64_t frames, std::string& error) = 0;
  // The same for one of several rendered sounds (a container's tracks), counted from 0.
  virtual bool WriteTrack(int track, const int16_t* interleaved, int64_t frames, std::string& error) {
    return track == 0 && Write(interleaved, frames, error);
  }
  // Finishes the file and checks that everything reached it.
  virtual bool Close(std::string& error) = 0;
  // Renames it into place.
  virtual bool Commit(std::string& error) = 0;
  // Packets copied from the input so far.
  virtual int64_t copiedPackets() const { return 0; }
  // What the file could not keep of the input's metadata, for people.
  virtual std::vector<std::string> warnings() const { return {}; }
};
