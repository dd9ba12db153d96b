#pragma once
// The edit's sound as the host serves it to the plug-in, from a window that slides
// along the edit as the render goes, so that memory does not grow with the length.
//
// The window holds samples [start, end) of the edit. A read past its end makes the
// reader decode further (the plug-in's gather reads ahead of the current frame; the
// window grows to whatever that needs). The renderer lets go of what lies behind with
// Release, keeping what the plug-in's gather can still reach back to. A read of a
// sample already let go of is a fault: the window writes silence for it, keeps the
// first fault's text, and the render fails with it. Silent wrong sound never reaches
// the output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/edit_sound.h"

class SoundWindow {
 public:
  // The reader must be open at `start` and outlive the window.
  SoundWindow(EditSoundReader& reader, int32_t channels, int64_t start);

  // Writes samples first..first+count-1 of the edit at out, interleaved.
  void Serve(int64_t first, int32_t count, int16_t* out);
  // Lets go of the samples before `sample`.
  void Release(int64_t sample);

  bool faulted() const { return !fault_.empty(); }
  const std::string& fault() const { return fault_; }

  // Sees every sample of the edit once, in order, as the window takes it in.
  std::function<void(const int16_t* interleaved, int64_t frames)> onIntake;

 private:
  bool ReadUpTo(int64_t end);

  EditSoundReader& reader_;
  int32_t channels_;
  std::vector<int16_t> buffer_;  // samples [start_, end_) from index head_ * channels_
  int64_t head_ = 0;             // samples per channel let go of at the buffer's front
  int64_t start_;
  int64_t end_;
  std::string fault_;
};
