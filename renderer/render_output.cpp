/*
 * Decides, from the output's name, the input's kind and --audio-codec, whether a render writes a
 * sound file or a container, and then hides that choice behind one writer. PlanRenderOutput fills
 * an OutputPlan. RenderOutput::Open reads plan.video and creates one of the two writers. Write,
 * Close and Commit forward to the video writer when it exists, else to the sound writer, so Open
 * must be called before any of them.
 */
#include "renderer/render_output.h"

RenderStatus PlanRenderOutput(const MediaInput& input, const std::string& output,
                              const std::string& audioCodec, OutputPlan& plan, std::string& error) {
  // Reset first, so a plan reused after an earlier call keeps no fields from it.
  plan = OutputPlan{};
  const int soundFormat = SoundFileFormatForPath(output);
  const std::string extension = FileExtension(output);
  const std::string named = extension.empty() ? std::string("(no extension)") : "'." + extension + "'";
  // For example, a sound file input with output "out.mp4" gives "out.mp4: a sound file renders to
  // a sound file, not '.mp4'; use …", which is exit status 2.
  if (input.kind == InputKind::SoundFile && soundFormat == 0) {
    error = output + (IsContainerFileName(output) ? ": a sound file renders to a sound file, not " + named
                                                  : ": unknown output format " + named) +
            "; use " + SoundFileExtensions();
    return RenderStatus::BadCommandLine;
  }
  // A video input named like a sound file also takes this path and writes its sound alone.
  if (soundFormat != 0) {
    if (!audioCodec.empty()) {
      error = "--audio-codec applies to video outputs; " + output + " is a sound file (16-bit PCM)";
      return RenderStatus::BadCommandLine;
    }
    const std::string name = SoundFileFormatName(soundFormat);
    // With no known format name, the extension stands in: "wav" gives "wav sound file".
    plan.kind = (name.empty() ? extension : name) + " sound file";
    plan.codec = "16-bit PCM";
    return RenderStatus::Done;
  }
  const MediaStatus status = PlanContainerOutput(input, output, audioCodec, plan.container, error);
  // Only BadRequest counts as a command-line fault; any other status that is not Ok is Failed
  // (exit 1).
  if (status == MediaStatus::BadRequest) return RenderStatus::BadCommandLine;
  if (status != MediaStatus::Ok) return RenderStatus::Failed;
  plan.video = true;
  plan.kind = plan.container.containerName;
  plan.codec = plan.container.codec;
  return RenderStatus::Done;
}

bool RenderOutput::Open(const MediaInput& input, const OutputPlan& plan, const std::string& path,
                        std::string& error) {
  if (plan.video) {
    video_.reset(new ContainerWriter);
    return video_->Open(input, plan.container, path, error);
  }
  sound_.reset(new SoundFileWriter);
  return sound_->Open(path, input.sound.sampleRate, input.sound.channels, input.metadata, error);
}

bool RenderOutput::Write(const int16_t* interleaved, int64_t frames, std::string& error) {
  return video_ ? video_->Write(interleaved, frames, error) : sound_->Write(interleaved, frames, error);
}

bool RenderOutput::Close(std::string& error) { return video_ ? video_->Close(error) : sound_->Close(error); }

bool RenderOutput::Commit(std::string& error) { return video_ ? video_->Commit(error) : sound_->Commit(error); }
