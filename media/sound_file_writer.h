#pragma once
// Sound files written through libsndfile, as 16-bit PCM in the format that the file
// name's extension names, under a temporary name until committed (PendingFile).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_input.h"
#include "media/sound_sink.h"

// A kind of sound file the renderer writes: through libsndfile as 16-bit PCM, or
// encoded through FFmpeg (media/container_writer.h) where libsndfile has no writer.
struct SoundFileKind {
  const char* extension;  // "wav", "m4a", ...
  int sndfileFormat;      // libsndfile's major format; 0: written through FFmpeg
  const char* muxer;      // FFmpeg's container, when written through it
  const char* encoder;    // FFmpeg's encoder unless --audio-codec names another
};

// The kind of sound file a name's extension names; null when it names none.
const SoundFileKind* SoundFileKindForPath(const std::string& path);
// The libsndfile major format for a file name's extension (wav, flac, aiff, ...), 0
// when the extension names no format libsndfile writes here.
int SoundFileFormatForPath(const std::string& path);
// The extensions, for messages and help: ".wav, .wave, .flac, ... or .w64".
std::string SoundFileExtensions();
// The file name's extension, lower case, without the dot; "" when it has none.
std::string FileExtension(const std::string& path);

class SoundFileWriter : public SoundSink {
 public:
  SoundFileWriter();
  ~SoundFileWriter() override;  // an uncommitted file is removed
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Creates the file, with the tags and broadcast information that its format can
  // hold (WAV, W64: both; FLAC, AIFF, CAF: tags), and for more than two channels their
  // places (channelMask: AV_CH_* bits, 0 when unknown) where the format keeps them.
  bool Open(const std::string& path, int32_t sampleRate, int32_t channels, uint64_t channelMask,
            const SoundMetadata& metadata, std::string& error);
  // frames: samples per channel in `interleaved`.
  bool Write(const int16_t* interleaved, int64_t frames, std::string& error) override;
  // Closes the file and checks that everything reached it.
  bool Close(std::string& error) override;
  // Renames it into place.
  bool Commit(std::string& error) override;
  // What the file could not keep of the input's metadata, for people.
  std::vector<std::string> warnings() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
