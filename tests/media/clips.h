#pragma once
// Small video clips for the tests, made with the ffmpeg program, and what the ffmpeg
// program makes of them, as an account independent of the media layer.
//
// A clip's sound is a slow sweep (so that a shift by any amount shows) with a click
// of 48 samples at 0.7 of full scale every quarter second of the sound's own time,
// from its first sample on (so that positions can be found in lossy sound).

#include <cstdint>
#include <string>
#include <vector>

struct ClipRecipe {
  std::string container = "mkv";  // the file's extension
  std::string video = "ffv1";     // ffmpeg's video encoder
  std::string audio = "flac";     // ffmpeg's audio encoder; "" for no sound (MOV: use pcm_s16le,
                                  // MP4: aac)
  std::string rate = "25";        // the video's frame rate, as ffmpeg takes it
  double seconds = 1.0;
  int sampleRate = 48000;
  int channels = 2;
  double audioDelay = 0;          // the sound starts this late (negative: the picture does)
  int audioStreams = 1;           // a second stream holds another sound (a steady tone)
  std::string videoFilter;        // applied to the picture (ffmpeg's filter syntax)
  std::vector<std::string> extra; // more ffmpeg output options
};

constexpr double kClickPeriodSeconds = 0.25;

// A clip of these encoders (audio "" for none), at this rate and length; the rest as
// ClipRecipe has it.
ClipRecipe Clip(const std::string& container, const std::string& video, const std::string& audio,
              const std::string& rate = "25", double seconds = 1.0);

// Makes the clip in `directory`; returns its path. Fails the test if ffmpeg fails.
std::string MakeClip(const std::string& directory, const std::string& name, const ClipRecipe& recipe);

// The audio stream (0-based among the audio streams) decoded by ffmpeg to 16-bit,
// from its first sample; no placement on the video's clock.
std::vector<int16_t> DecodeWithFfmpeg(const std::string& path, int audioIndex = 0);

// Each packet of a stream ("0:v:0", "0:a:1") as ffmpeg copies it: timestamps, size and
// an MD5 of the data, one line per packet.
std::string StreamPackets(const std::string& path, const std::string& stream);

// Appends to the transport stream at `path` (made by MakeClip from `recipe`) another
// clip of the recipe whose timestamps start `offsetSeconds` after the first's start
// (before it, when negative), as a recorder writes one whose clock jumped.
void AppendClipToStream(const std::string& path, const ClipRecipe& recipe, double offsetSeconds);

// The first audio stream as ffmpeg places it on the first video stream's clock, as an
// editor importing the file lays it out: sample 0 at the first picture's time, sound
// before it cut, silence where the sound starts later or its timestamps jump ahead.
// 16-bit, interleaved.
std::vector<int16_t> DecodeOnPictureClock(const std::string& path);

// Opens the file with the media layer as it is (no request beyond the path and the
// audio stream, -1 for the default), failing the test when it cannot.
struct MediaInput;
MediaInput OpenForTest(const std::string& path, int audioStream = -1);

// Runs ffmpeg with these arguments; true when it succeeds.
bool RunFfmpeg(const std::vector<std::string>& args, std::string* output = nullptr);
