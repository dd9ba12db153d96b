#pragma once
// The output side, shaped like the input side: an OutputRequest (what the user asked
// for) is planned against the MediaInput into an OutputPlan (what will be written),
// and the plan opens the one SoundSink that takes the rendered sound.
//
//   OutputPlan plan;
//   if (PlanOutput(input, request, plan, error) != MediaStatus::Ok) ...
//   std::unique_ptr<SoundSink> sink = OpenSoundSink(input, plan, error);
//   sink->Write(...); sink->Close(error); sink->Commit(error);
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
#include "media/sound_sink.h"

struct OutputRequest {
  std::string path;
  std::string audioCodec;  // an encoder for the sound; empty: the input's codec
  bool everyAudioStream = false;  // every audio stream of a video is rendered (--audio-stream all)
};

struct OutputPlan {
  std::string path;
  bool container = false;   // a container with the other streams (ContainerWriter), else a sound file
  ContainerPlan containerPlan;  // when container
  int soundFileFormat = 0;  // libsndfile's major format, when a sound file
  std::string kind;         // for people: "WAV (Microsoft) sound file", "MP4 (MPEG-4 Part 14)"
  std::string codec;        // what the sound is written as
  int64_t bitRate = 0;      // bits per second of a lossy encoder; 0 lossless
};

// Decides the output from its name, the input and the codec asked for. BadRequest
// for names and codecs that do not fit; Failed for what the files cannot do.
MediaStatus PlanOutput(const MediaInput& input, const OutputRequest& request, OutputPlan& plan,
                       std::string& error);

// Creates the planned output under a temporary name. The inputs must outlive the
// sink: the input, then with everyAudioStream the other tracks' in plan order.
std::unique_ptr<SoundSink> OpenSoundSink(const std::vector<const MediaInput*>& tracks, const OutputPlan& plan,
                                         std::string& error);
