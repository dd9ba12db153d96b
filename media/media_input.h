#pragma once
// What an input file holds, as an edit sees it: its kind, the sound the edit uses,
// and the frame grid. Every reader of the media layer starts from a MediaInput.
//
//   MediaInput input;
//   if (OpenMediaInput(request, input, error) != MediaStatus::Ok) ...
//   EditSoundReader sound;    // media/edit_sound.h: the edit's sound, sample 0 at frame 0
//   VideoFrameReader frames;  // media/video_frames.h: decoded pictures with their times
//
// Two kinds of input:
//   - a sound file that libsndfile reads (WAV, FLAC, AIFF, ...): the edit is its
//     sound from the first sample; the frame grid comes from the request's rate
//     (30000/1001 unless given) and covers the whole sound, the last frame maybe short;
//   - any other file of sound that FFmpeg reads (M4A, AAC, WMA, MKA, ...): as a sound
//     file, the edit is its decoded sound from the first sample (after the codec's
//     priming, as the container marks it), on the request's rate; opening it decodes
//     the sound once, to know its length exactly;
//   - a container that FFmpeg reads with a video stream and at least one audio stream:
//     the frame grid is the video stream's (its rate as an exact fraction, its frames
//     counted), and the edit's sound is one audio stream placed on the video's clock:
//     sample 0 lies at the presentation time of the first video frame. Sound before
//     it is not part of the edit; where the sound starts later, silence fills the
//     gap; it ends with the last frame (cut, or filled with silence).
//
// Opening a container reads it once, demuxing every packet without decoding it: that
// counts the video's frames, finds its first presentation time and its last frame's
// end, tells a constant from a variable frame rate, finds the holes in the picture
// (the edit then spans them, the frame before each held), and finds a truncated file
// (frames reaching less far than the places its header lists, or streams that end
// well before the duration it states), one whose video clock goes back, or one FFmpeg
// cannot read through, before anything is written. Memory stays the same whatever
// the length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/frame_grid.h"

enum class InputKind {
  SoundFile,       // a sound file that libsndfile reads
  SoundContainer,  // a file FFmpeg reads with sound and no picture (M4A, AAC, WMA, ...)
  Video,
};

// A tag a sound file can hold: its lower-case name and libsndfile's string slot for it.
struct SoundTag {
  const char* name;  // "title", "artist", ...
  int sndfileSlot;   // SF_STR_TITLE, SF_STR_ARTIST, ...
};
// title, artist, album, comment, date, genre, copyright, license, tracknumber.
const std::vector<SoundTag>& SoundTags();

// Tags and broadcast information of the input, for a sound-file output that can hold
// them (a video output copies the container's metadata itself).
struct SoundMetadata {
  // Those of SoundTags() the input has, by name, in the order found.
  std::vector<std::pair<std::string, std::string>> tags;
  // A BWF 'bext' chunk (description, originator, time reference, coding history) as
  // libsndfile's SF_BROADCAST_INFO, byte for byte (its time reference included), with
  // the whole coding history however long (media/broadcast_info.h); empty when the
  // input has none.
  std::string broadcastInfo;
};

// Where the frame grid came from.
enum class GridSource {
  VideoStream,   // the video stream's constant frame rate; its frames, or its span where it has holes
  VideoAverage,  // a variable-rate video stream: its average rate over its span
  RateOverVideo, // the request's rate replaced the video's; frames cover the video's span
  Rate,          // a sound file: the request's rate; frames cover the sound
  DefaultRate,   // a sound file, no rate requested: 30000/1001; frames cover the sound
};

// An input held in memory: its bytes are read, through the libraries' own custom I/O,
// in place of the file at the path, which then only names the input in messages.
// They must stay in place as long as anything reads the input.
struct InputBytes {
  const uint8_t* data = nullptr;  // null: read the file at the path
  size_t size = 0;
};

struct InputRequest {
  std::string path;
  InputBytes bytes;  // set: the input is these bytes, not the file at `path`
  // Container stream index (as ffprobe numbers streams) of the audio stream that
  // becomes the edit's sound; -1: the container's default audio stream.
  int audioStream = -1;
  // A frame rate that replaces the video's (or the default for sound files).
  bool hasRate = false;
  int32_t videoRate = 0;   // frames per second = videoRate / videoScale, both > 0
  int32_t videoScale = 1;
};

struct SoundFormat {
  int32_t sampleRate = 0;     // Hz, > 0
  int32_t channels = 0;       // any count; the renderer runs the plug-in over them in pairs
  // Where each channel plays, as FFmpeg's AV_CH_* bits (one per channel, in channel
  // order); 0 when the file does not say, and the usual layout for the count is meant.
  uint64_t channelMask = 0;
  int32_t bitsPerSample = 0;  // significant bits of a lossless source (8 to 32); 0: lossy
  bool floatingPoint = false; // stored as floating point (float WAV, pcm_f32le, ...)
  std::string codec;          // "aac", "flac", "pcm_s16le", or libsndfile's "Signed 16 bit PCM"
  int64_t bitRate = 0;        // bits per second as the file states it; 0 when unknown
};

struct MediaInput {
  InputKind kind = InputKind::SoundFile;
  std::string path;
  InputBytes bytes;           // the request's: every reader opens these, when set
  std::string container;      // FFmpeg's short name ("mov,mp4,m4a,3gp,3g2,mj2") or
                              // libsndfile's ("WAV (Microsoft)")
  SoundFormat sound;
  FrameGrid grid;             // the edit's frame grid
  GridSource gridSource = GridSource::DefaultRate;
  int64_t editLength = 0;     // samples per channel of the edit's sound:
                              // GridFrameStart(frameCount) for a video, the file's length
                              // for a sound file

  // ---- Inputs FFmpeg reads (videos and sound containers).
  int audioStream = -1;               // container stream index of the edit's sound
  std::vector<int> audioStreams;      // every audio stream, in container order
  // Presentation time of the edit's sample 0 on the container's clock, as a
  // timestamp in timeBaseNum / timeBaseDen seconds: the first video frame's, or for
  // a sound container the first decoded sample's, in the audio stream's time base.
  int64_t firstFramePts = 0;
  int32_t timeBaseNum = 1;
  int32_t timeBaseDen = 1;

  // ---- Video inputs only.
  int videoStream = -1;               // container stream index of the video
  int32_t videoRate = 0;              // the video stream's own rate, videoRate / videoScale,
  int32_t videoScale = 1;             // also when the request's rate replaced it
  int64_t videoFrames = 0;            // frames counted in the video stream
  std::string videoCodec;             // "h264", "ffv1", ...
  int32_t width = 0;                  // pixels
  int32_t height = 0;

  // ---- Sound files only.
  bool truncated = false;             // the header promises more than the file holds
  int64_t missingBytes = 0;           // how much more

  SoundMetadata metadata;
  std::vector<std::string> notes;     // what the reader decided for the user to know
};

enum class MediaStatus {
  Ok,
  BadRequest,  // the request names something the file does not have (--audio-stream)
  Failed,      // the file cannot be read, or is not an input the edit can use
};

// Opens and probes the input. On failure sets error to one line that starts with the
// path (no trailing newline).
MediaStatus OpenMediaInput(const InputRequest& request, MediaInput& input, std::string& error);

// libsndfile's name of a major format or a subtype, as SF_FORMAT_* numbers them
// ("WAV (Microsoft)", "Signed 16 bit PCM"); "" for a number it does not know.
std::string SoundFileFormatName(int format);

// The channels as people name them: "mono", "stereo", "5.1(side)", "6 channels".
std::string ChannelLayoutName(int32_t channels, uint64_t channelMask);

// A channel mask as libsndfile's channel map (SF_CHANNEL_MAP_*, one per channel), and
// back; empty, or 0, when one of them has no counterpart in the other.
std::vector<int> SoundFileChannelMap(uint64_t channelMask);
uint64_t ChannelMaskOfSoundFileMap(const std::vector<int>& map);

// "30000/1001 (29.970)" or "25".
std::string FormatFrameRate(int32_t rate, int32_t scale);

// The libraries that read and write the files, with the versions built against:
// "libavformat 59.27.100, libavcodec 59.37.100, libsndfile-1.2.0".
std::string MediaLibraryVersions();
