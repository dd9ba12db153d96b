/*
 * Maps a file name's extension to a kind of sound file, and writes 16-bit PCM sound into files of
 * the kinds libsndfile handles. Open takes the major format from the extension, switching to
 * extensible WAV above two channels. It checks that libsndfile accepts the rate and channel count,
 * creates the file through PendingFile and opens libsndfile on its descriptor, then sets the
 * channel map and metadata. Write and Close then work on that handle, and Commit hands the file to
 * PendingFile. Warnings gathered while opening stay in the shared State and are returned by copy.
 */
#include "media/sound_file_writer.h"

#include <sndfile.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "media/broadcast_info.h"
#include "media/pending_file.h"

namespace {

// SoundFileKindForPath returns the first entry whose extension matches, and SoundFileExtensions
// lists the entries in this order. Entries with sndfileFormat 0 make SoundFileFormatForPath return
// 0.
const SoundFileKind kKnown[] = {
    {"wav", SF_FORMAT_WAV, nullptr, nullptr},   {"wave", SF_FORMAT_WAV, nullptr, nullptr},
    {"flac", SF_FORMAT_FLAC, nullptr, nullptr}, {"aiff", SF_FORMAT_AIFF, nullptr, nullptr},
    {"aif", SF_FORMAT_AIFF, nullptr, nullptr},  {"au", SF_FORMAT_AU, nullptr, nullptr},
    {"snd", SF_FORMAT_AU, nullptr, nullptr},    {"caf", SF_FORMAT_CAF, nullptr, nullptr},
    {"w64", SF_FORMAT_W64, nullptr, nullptr},
    // Lossy sound files, in containers that mark the encoder's delay (an MP4 edit
    // list, Ogg's pre-skip, the LAME header), so that the sound decodes from sample 0.
    {"m4a", 0, "ipod", "aac"},                  {"mp3", 0, "mp3", "libmp3lame"},
    {"opus", 0, "opus", "libopus"},
};

// What the format cannot hold, libsndfile refuses; the rest is written. A broadcast
// chunk that does not reach the file is said in `warnings`: it carries the recording's
// time reference, which nothing else keeps.
void WriteMetadata(SNDFILE* sound, int format, const SoundMetadata& metadata, std::vector<std::string>& warnings) {
  // A tag is set only in the slot of each SoundTags() entry with the same name; a tag whose name
  // matches none sets nothing and adds no warning.
  for (const auto& tag : metadata.tags) {
    for (const SoundTag& known : SoundTags()) {
      if (tag.first == known.name) sf_set_string(sound, known.sndfileSlot, tag.second.c_str());
    }
  }
  // Filled by WriteBroadcastInfo and read only when it fails.
  std::string why;
  // Empty broadcast information is never written, so it can add no warning.
  if (!metadata.broadcastInfo.empty() && !WriteBroadcastInfo(sound, metadata.broadcastInfo, why)) {
    // The format is masked to its major type, so a file opened as WAVEX with PCM_16 is named by
    // SF_FORMAT_WAVEX alone.
    warnings.push_back("the input's broadcast information (bext: description, originator, time reference, "
                       "coding history) is left out of the " + SoundFileFormatName(format & SF_FORMAT_TYPEMASK) +
                       " file: " + why);
  }
}

}  // namespace

std::string FileExtension(const std::string& path) {
  // std::filesystem keeps the dot: "Take.WAV" gives ".WAV", then "wav". A name such as ".wav" has
  // no extension under its rules, so it gives "".
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  // Cast to unsigned char first, since std::tolower is undefined for negative char values other
  // than EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The pointer is into the static table, so it stays valid for the whole program.
const SoundFileKind* SoundFileKindForPath(const std::string& path) {
  const std::string extension = FileExtension(path);
  for (const SoundFileKind& known : kKnown) {
    if (extension == known.extension) return &known;
  }
  return nullptr;
}

// 0 both for an unknown extension and for a kind written through FFmpeg.
int SoundFileFormatForPath(const std::string& path) {
  const SoundFileKind* kind = SoundFileKindForPath(path);
  return kind != nullptr ? kind->sndfileFormat : 0;
}

std::string SoundFileExtensions() {
  std::string list;
  const size_t count = sizeof kKnown / sizeof kKnown[0];
  for (size_t i = 0; i < count; ++i) {
    // Separators: none before the first, " or " before the last, ", " otherwise; three entries a,
    // b, c give ".a, .b or .c", and one gives ".a".
    list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + "." + kKnown[i].extension;
  }
  return list;
}

// sound is null before Open and after Close; the destructor closes it only when it is set.
struct SoundFileWriter::State {
  PendingFile file;
  SNDFILE* sound = nullptr;
  std::vector<std::string> warnings;
};

SoundFileWriter::SoundFileWriter() : state_(new State) {}

SoundFileWriter::~SoundFileWriter() {
  // Closes a handle that Close never closed; State and its PendingFile are destroyed after this
  // body.
  if (state_->sound != nullptr) sf_close(state_->sound);
}

bool SoundFileWriter::Open(const std::string& path, int32_t sampleRate, int32_t channels, uint64_t channelMask,
                           const SoundMetadata& metadata, std::string& error) {
  // Zeroed so the fields libsndfile does not need for writing (frames, sections, seekable) start
  // at 0.
  SF_INFO info = {};
  info.samplerate = sampleRate;
  info.channels = channels;
  // An unknown extension leaves only SF_FORMAT_PCM_16 here, with major type 0, which the check
  // below refuses.
  info.format = SoundFileFormatForPath(path) | SF_FORMAT_PCM_16;
  // A WAV of more than two channels says where they play in its extensible header.
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && channels > 2) {
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  }
  // Checked after the WAVEX switch, which only happens for a known WAV type.
  if ((info.format & SF_FORMAT_TYPEMASK) == 0) {
    error = path + ": unknown sound file format; use " + SoundFileExtensions();
    return false;
  }
  // Both refusals come before Create, so a refused format creates no file.
  if (!sf_format_check(&info)) {
    error = path + ": this format cannot hold " + std::to_string(channels) + " channels at " +
            std::to_string(sampleRate) + " Hz in 16-bit PCM";
    return false;
  }
  const int descriptor = state_->file.Create(path, error);
  // Create has set error when it returns a negative descriptor.
  if (descriptor < 0) return false;
  // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close.
  state_->sound = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (state_->sound == nullptr) {
    // sf_strerror with a null handle reports the last failure of an open.
    error = path + ": cannot write (" + sf_strerror(nullptr) + ")";
    return false;
  }
  // Mono and stereo need no map (and WAV would take a longer header for one).
  std::vector<int> map = SoundFileChannelMap(channelMask);
  // The map is set only when it has one entry per channel; a mask that yields any other count sets
  // none.
  if (channels > 2 && map.size() == static_cast<size_t>(channels)) {
    // The size is given in bytes, not entries.
    sf_command(state_->sound, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
  // Metadata is written after the open and before any samples.
  WriteMetadata(state_->sound, info.format, metadata, state_->warnings);
  return true;
}

bool SoundFileWriter::Write(const int16_t* interleaved, int64_t frames, std::string& error) {
  // Zero or negative counts succeed without calling libsndfile.
  if (frames <= 0) return true;
  // A short count is a failure, even when some frames were written.
  if (sf_writef_short(state_->sound, interleaved, frames) != frames) {
    error = state_->file.finalPath() + ": write failed (" + sf_strerror(state_->sound) + ")";
    return false;
  }
  return true;
}

bool SoundFileWriter::Close(std::string& error) {
  const int closed = sf_close(state_->sound);
  // Cleared before the result is checked, so the destructor never closes the handle a second time,
  // even after a failed close.
  state_->sound = nullptr;
  if (closed != 0) {
    // sf_close returns a libsndfile error number, turned into text here.
    error = state_->file.finalPath() + ": write failed (" + sf_error_number(closed) + ")";
    return false;
  }
  return true;
}

// Only PendingFile decides what committing does; it is meant to follow Close.
bool SoundFileWriter::Commit(std::string& error) { return state_->file.Commit(error); }

std::vector<std::string> SoundFileWriter::warnings() const { return state_->warnings; }
