#pragma once
// Sync-test clips for the measuring tests, made with FFmpeg's libraries: a pattern
// whose beeps come a known lag after their flashes, or a clip whose sound is a known
// lag later than a reference sound file's.

#include <cstdint>
#include <string>

#include "measure/sync_test_pattern.h"

// Mixes the bits of x: the same number for the same x, for sound and pictures that
// look random but come out the same every run.
uint64_t Hash(uint64_t x);

struct ClipFormat {
  const char* extension;     // ".mkv", ".mp4", ".mov"
  const char* videoEncoder;  // "ffv1", "libx264", "mpeg4"
  const char* audioEncoder;  // "flac", "pcm_s16le", "aac"
};

constexpr ClipFormat kLossless = {".mkv", "ffv1", "flac"};
constexpr ClipFormat kLosslessPcm = {".mov", "ffv1", "pcm_s16le"};
constexpr ClipFormat kAacInMp4 = {".mp4", "libx264", "aac"};

// 7.5 s of irregular flashes, a stretch of other sound between them (2.85 to 3.7 s),
// a noise floor. The beeps stay clear of the other sound and inside the clip for lags
// from -0.6 to +0.8 s (all but the first beep before -0.5 s).
SyncTestPattern TestPattern(int32_t videoRate, int32_t videoScale, double lagSeconds);

// Writes the pattern as a clip at 160x90 pixels, stereo; path gets the format's
// extension added. Returns the path.
std::string WritePatternClip(const std::string& pathWithoutExtension, const SyncTestPattern& pattern,
                             const ClipFormat& format);

enum class SoundKind {
  Busy,        // changing chords: every stretch differs from every other
  OtherBusy,   // other chords, sharing nothing with Busy
  SteadyTone,  // 440 Hz, the same every period
};

// A clip without flashes whose sound comes `lagSeconds` later than the reference's,
// with noise `noiseDb` below it (0: none). 29.97 fps, 48000 Hz. Returns the path.
std::string WriteLaggingClip(const std::string& pathWithoutExtension, SoundKind sound, double seconds,
                             double lagSeconds, double noiseDb, const ClipFormat& format);
// The reference: the sound without lag or noise, as a mono WAV file at `rate`.
void WriteReferenceSound(const std::string& path, SoundKind sound, double seconds, int32_t rate);

// A sound whose clock runs `ppm` parts per million slow against the reference's: at
// the reference's time t it plays what the reference plays at t, `lagSeconds +
// ppm * 1e-6 * t` later, with noise 30 dB below. Mono WAV at 48000 Hz.
void WriteDriftingSound(const std::string& path, SoundKind sound, double seconds, double lagSeconds, double ppm);
