#pragma once
// The output video. Every stream of the input is copied packet for packet (same data,
// same timestamps), with the container's chapters and metadata, except the edit's
// sound stream: that one is encoded from the rendered sound, in the input's codec
// unless another is asked for, and takes the input stream's place, tags and
// disposition. What a muxer would not give back as it was is written the way it
// reads again: chapters only as chapters, a cover picture in Matroska as an
// attachment, a copied Opus track in Matroska with its codec delay, a phone's
// QuickTime metadata keys as keys. A data track or attachment the output's container
// cannot hold is left out, and the plan names it. Written under a temporary name until
// committed (PendingFile), with
// memory that stays the same whatever the length: the copied packets are read from
// the input as the rendered sound reaches their time.
//
// Timing: the rendered sound's first sample lies at the first video frame's
// presentation time, where the input's video still lies. An encoder's priming samples
// (AAC's 1024, MP3's 1105, Opus's 312) come before that time, and the container says
// to skip them where it can: an MP4 or MOV edit list, Matroska's codec delay for Opus
// and timestamps before 0, Ogg's pre-skip, a transport stream's timestamps. AVI cannot:
// its sound starts with its first chunk, and a decoder plays the priming. There the
// encoder is fed the rendered sound from the priming's length on, so that decoded
// sound lands on the picture's clock; the plan's note says so.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_input.h"
#include "media/sound_sink.h"

struct ContainerPlan {
  std::string muxer;           // FFmpeg's short name of the output container: "mp4", "matroska"
  std::string containerName;   // for people: "MP4 (MPEG-4 Part 14)"
  std::string encoder;         // FFmpeg's encoder: "aac", "flac", "pcm_s16le", "libopus"
  std::string codec;           // the codec it writes: "aac", "flac", "pcm_s16le", "opus"
  int64_t bitRate = 0;         // bits per second asked of a lossy encoder; 0 for lossless
  std::vector<int> copiedStreams;        // input stream indices copied as they are
  // Streams left out, each with why: "stream 3 (data, 'tmcd', TimeCodeHandler): Matroska
  // cannot hold it", "stream 4 (data, 'rtmd'): FFmpeg does not know its codec".
  std::vector<std::string> leftOut;
  // The container cannot mark the encoder's priming (AVI): the first rendered samples
  // of each track give way to it, `primingReplaced` of them for the first track.
  bool replacesPriming = false;
  int64_t primingReplaced = 0;
  std::vector<std::string> notes;        // what the writer will do that the user should know
  // Streams rendered besides the first (--audio-stream all): each encoded in its own
  // input stream's place, in the order of the tracks given to Open.
  struct Track {
    int stream;           // the input stream
    std::string encoder;
    std::string codec;
    int64_t bitRate;
  };
  std::vector<Track> otherTracks;
  // A sound file: the rendered sound alone, its first sample at time 0, with the
  // input's tags; nothing is copied.
  bool soundOnly = false;
};

// Works out the output before anything is written: the container that the output
// name's extension names, the encoder for the sound (the input's codec, or the one
// `audioCodec` names: "aac", "flac", "pcm", "mp3", "opus", "vorbis", or any FFmpeg
// audio encoder's name), and whether the container can hold every stream.
// BadRequest for an extension or encoder name that names nothing; Failed for a
// container that cannot hold a stream, or a codec without an encoder.
// With everyAudioStream, every audio stream of the input is rendered (otherTracks).
MediaStatus PlanContainerOutput(const MediaInput& input, const std::string& outputPath,
                                const std::string& audioCodec, ContainerPlan& plan,
                                std::string& error, bool everyAudioStream = false);

// A sound file that FFmpeg writes: the container `muxer` (FFmpeg's short name), its
// sound encoded by `encoder` unless `audioCodec` names another (as above).
MediaStatus PlanSoundOnlyOutput(const MediaInput& input, const std::string& outputPath, const char* muxer,
                                const char* encoder, const std::string& audioCodec, ContainerPlan& plan,
                                std::string& error);

// Whether FFmpeg writes a container of the kind the file name's extension names.
bool IsContainerFileName(const std::string& path);

class ContainerWriter : public SoundSink {
 public:
  ContainerWriter();
  ~ContainerWriter() override;  // an uncommitted file is removed
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;

  // Creates the output with its streams and header. The input must outlive the writer.
  bool Open(const MediaInput& input, const ContainerPlan& plan, const std::string& path,
            std::string& error);
  // The same with more than one rendered sound: tracks[0] is the plan's own sound,
  // the others those of plan.otherTracks, each opened as its own input.
  bool Open(const std::vector<const MediaInput*>& tracks, const ContainerPlan& plan, const std::string& path,
            std::string& error);
  // The next rendered samples of the edit, interleaved, `frames` per channel.
  bool Write(const int16_t* interleaved, int64_t frames, std::string& error) override;
  bool WriteTrack(int track, const int16_t* interleaved, int64_t frames, std::string& error) override;
  // Encodes what is left, copies the packets that remain, and ends the file.
  bool Close(std::string& error) override;
  // Renames it into place.
  bool Commit(std::string& error) override;

  int64_t copiedPackets() const override;  // packets copied from the input so far

 private:
  struct State;
  std::unique_ptr<State> state_;
};
