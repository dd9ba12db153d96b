#pragma once
// Where a render's sound goes: a sound file (media/sound_file_writer.h), or a video
// with every other stream copied (media/container_writer.h), behind one set of calls.
//
// OUTPUT's extension decides, with the input's kind: a sound file renders to a sound
// file; a video renders to a video of the container the extension names (its own
// kind is the usual choice), or, named like a sound file, to its sound alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/container_writer.h"
#include "media/media_input.h"
#include "media/sound_file_writer.h"
#include "renderer/render.h"

struct OutputPlan {
  bool video = false;       // a container with the other streams, else a sound file
  ContainerPlan container;  // when video
  std::string kind;         // for people: "WAV (Microsoft) sound file", "MP4 (MPEG-4 Part 14)"
  std::string codec;        // what the sound is written as
};

// Decides the output from its name, the input and --audio-codec. BadCommandLine for
// names and codecs that do not fit; Failed for what the files cannot do.
RenderStatus PlanRenderOutput(const MediaInput& input, const std::string& output,
                              const std::string& audioCodec, OutputPlan& plan, std::string& error);

class RenderOutput {
 public:
  bool Open(const MediaInput& input, const OutputPlan& plan, const std::string& path, std::string& error);
  bool Write(const int16_t* interleaved, int64_t frames, std::string& error);
  bool Close(std::string& error);
  bool Commit(std::string& error);
  int64_t copiedPackets() const { return video_ ? video_->copiedPackets() : 0; }
  // What the output could not keep of the input's metadata.
  std::vector<std::string> warnings() const { return sound_ ? sound_->warnings() : std::vector<std::string>(); }

 private:
  std::unique_ptr<SoundFileWriter> sound_;
  std::unique_ptr<ContainerWriter> video_;
};
