#pragma once
// A sync-test pattern, as the demo and the tests make it: a picture with a frame
// counter that flashes white on chosen frames, and sound that beeps for each flash,
// `lag` seconds after it, with other sound between the beeps and a faint noise floor.
// Pure synthesis: pictures and samples for the caller to encode.

#include <cstdint>
#include <vector>

struct SyncTestPattern {
  int32_t videoRate = 30000;  // frames per second = videoRate / videoScale
  int32_t videoScale = 1001;
  int64_t frameCount = 300;
  int32_t sampleRate = 48000;
  std::vector<int64_t> flashFrames;  // first frame of each flash, ascending
  int32_t flashLength = 2;           // frames each flash stays lit
  double lagSeconds = 0;             // each beep starts this long after its flash
  double beepSeconds = 0.06;
  double beepHz = 1000;
  double beepLevel = 0.5;            // peak, full scale 1
  // Other sound: stretches of changing chords, seconds on the picture's clock.
  struct Stretch {
    double start;
    double end;
  };
  std::vector<Stretch> otherSound;
  double otherLevel = 0.25;          // peak
  double noiseLevel = 0.0005;        // RMS of the noise floor (-66 dBFS)
};

// When frame `frame` starts, in seconds: frame * videoScale / videoRate.
double PatternFrameTime(const SyncTestPattern& pattern, int64_t frame);
// When each beep starts, seconds on the picture's clock: flash time + lag.
std::vector<double> PatternBeepTimes(const SyncTestPattern& pattern);
// Samples per channel of the sound: as long as the picture.
int64_t PatternSoundLength(const SyncTestPattern& pattern);

// Draws frame `frame`'s luma, 0..255 full range, into `luma` (`height` rows of
// `stride` bytes): a dark picture with the frame number in large digits and a bar that
// crosses it once a second; on a flash, white with dark digits.
void DrawPatternPicture(const SyncTestPattern& pattern, int64_t frame, uint8_t* luma, int32_t width,
                        int32_t height, int32_t stride);

// Writes samples first .. first + count - 1 (one channel; full scale 1) at out.
void MakePatternSound(const SyncTestPattern& pattern, int64_t first, int32_t count, float* out);
