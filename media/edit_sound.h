#pragma once
// The edit's sound, streamed: interleaved signed 16-bit samples from a given sample of
// the edit on, to the edit's end, in pieces of the caller's size. Memory stays the
// same whatever the length.
//
// Sample 0 is the edit's first sample: a sound file's first sample, or for a video
// the sample at the presentation time of the first video frame. For a video the
// decoded audio is placed on that clock from its timestamps, after the codec's
// priming samples are gone (FFmpeg's decoders drop them as the container's edit list
// or codec delay says):
//   - the first decoded block lands where its timestamp says; sound before sample 0
//     is dropped, and a stream that starts later is preceded by silence;
//   - later blocks follow end to end; only where a timestamp jumps by more than
//     kTimestampSlackSeconds is the jump honoured, with silence for a gap or samples
//     dropped for an overlap (timestamps stored to the millisecond would otherwise
//     shuffle the sound by a few samples);
//   - after the stream's end, silence fills up to the edit's end, and what lies past
//     it is not read.
// Samples become 16-bit the same way for every source: integer samples keep their
// top 16 bits; floating-point full scale 1.0 is 32768, rounded to nearest, clamped.
//
// Opening at a sample after 0 is random access: a sound file seeks exactly; a video
// seeks its audio stream to a little before the sample and places the first block
// decoded there by its timestamp, so the position is as exact as the container's
// timestamps (exact for MP4 and MOV, whose audio is timed in samples; within half a
// millisecond for Matroska).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_input.h"

constexpr double kTimestampSlackSeconds = 0.020;

// Damaged sound is survived up to a point: packets the decoder cannot decode become
// silence of their length, until they add up to more than this share of the edit's
// sound, or run on longer than this without a packet that decodes. Past that the input
// is refused as damaged.
constexpr double kDamagedShareLimit = 0.05;
constexpr double kDamagedRunLimitSeconds = 10.0;
constexpr size_t kDamagedTimesListed = 5;

// What the reader had to do, for the renderer's warnings and notes.
struct SoundReadStats {
  int64_t clippedSamples = 0;        // floating-point values beyond full scale, clamped
  int64_t droppedBeforeStart = 0;    // samples per channel before sample 0, not used
  int64_t silenceBeforeSound = 0;    // samples per channel of silence before the sound starts
  int64_t silenceAtEnd = 0;          // samples per channel of silence after the sound ended
  int64_t gapSamples = 0;            // silence where timestamps jumped forward
  int64_t overlapSamples = 0;        // samples dropped where timestamps went back
  int64_t damagedPackets = 0;        // packets the decoder refused; their time is silence
  int64_t damagedSamples = 0;        // samples per channel of that silence
  std::vector<double> damagedAt;     // seconds into the edit of the first few of them
  bool endedEarly = false;           // a sound file ended before its header said
};

class SoundSource;  // one per kind of input, in the .cpp files

class EditSoundReader {
 public:
  EditSoundReader();
  ~EditSoundReader();
  EditSoundReader(const EditSoundReader&) = delete;
  EditSoundReader& operator=(const EditSoundReader&) = delete;

  // Starts at sample `first` of the edit, 0 <= first <= input.editLength. The input
  // must outlive the reader. False with a one-line error on failure.
  bool Open(const MediaInput& input, int64_t first, std::string& error);
  // Writes the next samples, up to `frames` per channel (frames * channels values),
  // at out. Returns how many it wrote: `frames` until the edit's end, fewer there,
  // then 0. On failure returns -1 with error set.
  int64_t Read(int16_t* out, int64_t frames, std::string& error);

  // Lets go of the input (its file, decoder and index); position and stats stay.
  void Close();

  int64_t position() const { return position_; }  // the next sample Read writes
  const SoundReadStats& stats() const { return stats_; }

 private:
  std::unique_ptr<SoundSource> source_;
  int64_t position_ = 0;
  int64_t length_ = 0;
  int32_t channels_ = 0;
  bool sourceEnded_ = false;
  SoundReadStats stats_;
};
