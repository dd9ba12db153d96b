/*
 * Streams the edit's sound as 16-bit samples. Open picks a sound-file or container source and sets
 * the position; each Read takes samples from that source up to the edit's end, and pads with
 * counted silence once the source runs short.
 */
#include "media/edit_sound.h"

#include <algorithm>
#include <cstring>

#include "media/sound_source.h"

EditSoundReader::EditSoundReader() = default;
EditSoundReader::~EditSoundReader() = default;

bool EditSoundReader::Open(const MediaInput& input, int64_t first, std::string& error) {
  // A start past the edit's end is clamped to editLength, so the first Read returns 0; a negative
  // start becomes 0.
  first = std::max<int64_t>(0, std::min(first, input.editLength));
  source_ = input.kind == InputKind::SoundFile ? OpenSoundFileSource(input, first, error)
                                               : OpenContainerSoundSource(input, first, error);
  position_ = first;
  length_ = input.editLength;
  channels_ = input.sound.channels;
  sourceEnded_ = false;
  stats_ = SoundReadStats{};
  return source_ != nullptr;
}

void EditSoundReader::Close() { source_.reset(); }

int64_t EditSoundReader::Read(int16_t* out, int64_t frames, std::string& error) {
  // With length 1000 and position 990, asking for 64 gives wanted 10.
  const int64_t wanted = std::max<int64_t>(0, std::min(frames, length_ - position_));
  int64_t got = 0;
  if (!sourceEnded_ && wanted > 0) {
    got = source_->Read(out, wanted, stats_, error);
    if (got < 0) return -1;
    // One short read marks the source as finished, so it is never asked again and later Reads are
    // all silence.
    sourceEnded_ = got < wanted;
  }
  // The source ended before the edit did: silence to the edit's end.
  if (got < wanted) {
    std::memset(out + got * channels_, 0, static_cast<size_t>((wanted - got) * channels_) * sizeof(int16_t));
    stats_.silenceAtEnd += wanted - got;
  }
  position_ += wanted;
  return wanted;
}
