/*
 * Turns the output's name, the input's kind and the requested codec into an OutputPlan, then opens
 * the matching sink from that plan. PlanOutput must run first: OpenSoundSink only reads the plan's
 * path, its container flag and either the container plan or the first track's sound format.
 */
#include "media/output_plan.h"

#include "media/sound_file_writer.h"

MediaStatus PlanOutput(const MediaInput& input, const OutputRequest& request, OutputPlan& plan,
                       std::string& error) {
  // Reset, so no field of an earlier plan carries over.
  plan = OutputPlan{};
  plan.path = request.path;
  const std::string& output = request.path;
  const SoundFileKind* soundKind = SoundFileKindForPath(output);
  // Zero for a sound kind that libsndfile does not write; such a name is encoded through FFmpeg's
  // muxer and encoder further down.
  const int soundFormat = soundKind != nullptr ? soundKind->sndfileFormat : 0;
  const std::string extension = FileExtension(output);
  const std::string named = extension.empty() ? std::string("(no extension)") : "'." + extension + "'";
  // Sound inputs may only go to a sound-file name; a name that looks like a container gets its own
  // message.
  if (input.kind != InputKind::Video && soundKind == nullptr) {
    error = output + (IsContainerFileName(output) ? ": a sound file renders to a sound file, not " + named
                                                  : ": unknown output format " + named) +
            "; use " + SoundFileExtensions();
    return MediaStatus::BadRequest;
  }
  if (soundKind != nullptr && request.everyAudioStream) {
    error = "--audio-stream all: " + output + " is a sound file, which holds one sound; name a video";
    return MediaStatus::BadRequest;
  }
  // libsndfile output is always written as 16-bit PCM, so any requested codec is refused.
  if (soundFormat != 0) {
    if (!request.audioCodec.empty()) {
      error = "--audio-codec applies to videos and encoded sound files; " + output + " is a sound file (16-bit PCM)";
      return MediaStatus::BadRequest;
    }
    const std::string name = SoundFileFormatName(soundFormat);
    plan.soundFileFormat = soundFormat;
    // SoundFileFormatName returns "" for a format it does not know, so the extension names the
    // kind instead.
    plan.kind = (name.empty() ? extension : name) + " sound file";
    plan.codec = "16-bit PCM";
    return MediaStatus::Ok;
  }
  const MediaStatus status =
      soundKind != nullptr
          ? PlanSoundOnlyOutput(input, output, soundKind->muxer, soundKind->encoder, request.audioCodec,
                                plan.containerPlan, error)
          : PlanContainerOutput(input, output, request.audioCodec, plan.containerPlan, error,
                                request.everyAudioStream);
  if (status != MediaStatus::Ok) return status;
  plan.container = true;
  plan.kind = plan.containerPlan.containerName + (soundKind != nullptr ? " sound file" : "");
  plan.codec = plan.containerPlan.codec;
  plan.bitRate = plan.containerPlan.bitRate;
  return MediaStatus::Ok;
}

std::unique_ptr<SoundSink> OpenSoundSink(const std::vector<const MediaInput*>& tracks, const OutputPlan& plan,
                                         std::string& error) {
  // The tracks must not be empty; the front one is the input.
  const MediaInput& input = *tracks.front();
  if (plan.container) {
    std::unique_ptr<ContainerWriter> writer(new ContainerWriter);
    if (!writer->Open(tracks, plan.containerPlan, plan.path, error)) return nullptr;
    return writer;
  }
  std::unique_ptr<SoundFileWriter> writer(new SoundFileWriter);
  // A sound file takes the first track's rate, channels, channel mask and metadata.
  if (!writer->Open(plan.path, input.sound.sampleRate, input.sound.channels, input.sound.channelMask,
                    input.metadata, error)) return nullptr;
  return writer;
}
