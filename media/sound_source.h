#pragma once
// Internal to the media layer: where EditSoundReader gets its samples.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "media/edit_sound.h"

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Writes the next samples of the edit at out, up to `frames` per channel. Returns
  // how many; fewer than asked only once the source has no more sound (0 after).
  // -1 with error set on failure. Counts what it had to do in stats.
  virtual int64_t Read(int16_t* out, int64_t frames, SoundReadStats& stats, std::string& error) = 0;
};

// Where libsndfile's reading of a memory input stands.
struct SoundFileCursor {
  InputBytes bytes;
  sf_count_t position = 0;
};

// Opens the input as a sound file for reading: the file at `path`, or the bytes when
// they are set, read through `cursor`, which must outlive the handle. Null when
// libsndfile cannot read it.
SNDFILE* OpenSoundFileReading(const std::string& path, const InputBytes& bytes, SoundFileCursor& cursor,
                              SF_INFO& info);

// A sound file through libsndfile, from sample `first` on.
std::unique_ptr<SoundSource> OpenSoundFileSource(const MediaInput& input, int64_t first,
                                                 std::string& error);
// A video's audio stream through FFmpeg, placed on the video's clock, from sample
// `first` of the edit on.
std::unique_ptr<SoundSource> OpenContainerSoundSource(const MediaInput& input, int64_t first,
                                                      std::string& error);
