#include "media/sound_file_writer.h"

#include <sndfile.h>

#include <cctype>
#include <filesystem>

#include "media/pending_file.h"

namespace {

struct Known {
  const char* extension;
  int format;
};
const Known kKnown[] = {
    {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC},
    {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},
    {"snd", SF_FORMAT_AU},    {"caf", SF_FORMAT_CAF},  {"w64", SF_FORMAT_W64},
};

// What the format cannot hold, libsndfile refuses; the rest is written.
void WriteMetadata(SNDFILE* sound, const SoundMetadata& metadata) {
  for (const auto& tag : metadata.tags) {
    for (const SoundTag& known : SoundTags()) {
      if (tag.first == known.name) sf_set_string(sound, known.sndfileSlot, tag.second.c_str());
    }
  }
  if (metadata.broadcastInfo.size() == sizeof(SF_BROADCAST_INFO)) {
    SF_BROADCAST_INFO broadcast;
    metadata.broadcastInfo.copy(reinterpret_cast<char*>(&broadcast), sizeof broadcast);
    sf_command(sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
  }
}

}  // namespace

std::string FileExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

int SoundFileFormatForPath(const std::string& path) {
  const std::string extension = FileExtension(path);
  for (const Known& known : kKnown) {
    if (extension == known.extension) return known.format;
  }
  return 0;
}

std::string SoundFileExtensions() { return ".wav, .flac, .aiff, .aif, .au, .snd, .caf or .w64"; }

struct SoundFileWriter::State {
  PendingFile file;
  SNDFILE* sound = nullptr;
};

SoundFileWriter::SoundFileWriter() : state_(new State) {}

SoundFileWriter::~SoundFileWriter() {
  if (state_->sound != nullptr) sf_close(state_->sound);
}

bool SoundFileWriter::Open(const std::string& path, int32_t sampleRate, int32_t channels,
                           const SoundMetadata& metadata, std::string& error) {
  SF_INFO info = {};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SoundFileFormatForPath(path) | SF_FORMAT_PCM_16;
  if ((info.format & SF_FORMAT_TYPEMASK) == 0) {
    error = path + ": unknown sound file format; use " + SoundFileExtensions();
    return false;
  }
  if (!sf_format_check(&info)) {
    error = path + ": this format cannot hold " + std::to_string(channels) + " channels at " +
            std::to_string(sampleRate) + " Hz in 16-bit PCM";
    return false;
  }
  const int descriptor = state_->file.Create(path, error);
  if (descriptor < 0) return false;
  state_->sound = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (state_->sound == nullptr) {
    error = path + ": cannot write (" + sf_strerror(nullptr) + ")";
    return false;
  }
  WriteMetadata(state_->sound, metadata);
  return true;
}

bool SoundFileWriter::Write(const int16_t* interleaved, int64_t frames, std::string& error) {
  if (frames <= 0) return true;
  if (sf_writef_short(state_->sound, interleaved, frames) != frames) {
    error = state_->file.finalPath() + ": write failed (" + sf_strerror(state_->sound) + ")";
    return false;
  }
  return true;
}

bool SoundFileWriter::Close(std::string& error) {
  const int closed = sf_close(state_->sound);
  state_->sound = nullptr;
  if (closed != 0) {
    error = state_->file.finalPath() + ": write failed (" + sf_error_number(closed) + ")";
    return false;
  }
  return true;
}

bool SoundFileWriter::Commit(std::string& error) { return state_->file.Commit(error); }
