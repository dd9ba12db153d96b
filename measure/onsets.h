#pragma once
// Sound onsets, to the sample: where a beep (or any sound) rises well above what came
// just before it. Fed as the sound streams past; memory stays the same whatever the
// length.
//
// Finding: the sound's power in blocks of about 1 ms. A block starts a rise when the
// mean power of it and the next four blocks is at least ten times (10 dB) the median
// block power of the 40 ms that end 2 ms before it, and above -70 dBFS. Each rise
// gives one onset, and rises closer than 20 ms to the previous onset are not new ones,
// unless ten times (10 dB) louder than it: a clap just after the start of a word.
//
// Placing, in two steps. First roughly: the power before (that median) and the power
// after (the strongest of the first 15 blocks from the rise, which reach past what a
// codec smears ahead of an onset, up to 5 ms, to the sound itself) give a midpoint; the
// power averaged over a 2 ms window centred on each sample first reaches it within
// 1/(2 pi f) of the onset for a tone of f Hz (0.16 ms at 1 kHz), whatever the levels.
// Then to the sample: within 2 ms of that point, the last sample whose magnitude
// reaches the switch-on threshold after at least 0.5 ms below it. The threshold is
// four times the background's RMS, or a fifth (-14 dB) of the peak of a tone with the
// power after the onset if that is more: clear of the background and of what a codec
// smears ahead of an onset (AAC's reaches -20 dB). A tone that starts near a zero
// crossing reaches it a few samples late, so the rise is followed back while it keeps
// its sign and shrinks (at most 0.5 ms). The onset lies half a sample before the
// sample found, between it and the quiet one before.

#include <cstdint>
#include <vector>

struct Onset {
  double sample;     // position in samples from sample 0, refined below a sample
  double power = 0;  // how loud it is just after: the strongest mean square of the 15 ms from its rise
};

class OnsetFinder {
 public:
  explicit OnsetFinder(int32_t sampleRate);

  // Appends the next `count` samples of the sound (mono, full scale 1).
  void Add(const float* samples, int64_t count);
  const std::vector<Onset>& onsets() const { return onsets_; }
  int64_t length() const { return bufferStart_ + static_cast<int64_t>(buffer_.size()); }

 private:
  void ScanReadyBlocks();
  // The median block power of the 40 ms that end 2 ms before `block`.
  double BackgroundPower(int64_t block) const;
  // Whether `block` starts a rise; when it does, `background` is that median.
  // `after`: the mean power of the rising stretch.
  bool Rises(int64_t block, double& background, double& after) const;
  bool Place(int64_t block, double background, Onset& onset) const;
  double BlockEnergy(int64_t block) const { return blockEnergy_[block - blocksStart_]; }
  double Sample(int64_t index) const { return buffer_[index - bufferStart_]; }
  void Trim();

  int32_t blockLength_;    // samples per block, about 1 ms
  int32_t window_;         // the centred averaging window, about 2 ms, even
  int32_t quiet_;          // the quiet stretch before a switch-on, about 0.5 ms
  std::vector<float> buffer_;        // raw samples still needed
  int64_t bufferStart_ = 0;          // sample index of buffer_[0]
  std::vector<double> blockEnergy_;  // mean square per block, for blocks still needed
  int64_t blocksStart_ = 0;          // block index of blockEnergy_[0]
  int64_t nextBlock_;                // next block to test for a rise
  bool previousRose_ = false;
  int64_t lastOnsetBlock_ = -1000000;
  double lastOnsetPower_ = 0;
  std::vector<Onset> onsets_;
};
