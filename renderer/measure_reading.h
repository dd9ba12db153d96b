#pragma once
// What `brisdale measure` takes from its files, through the media layer: each
// frame's brightness by cells with its presentation time, the sound's onsets, and the
// sound against a reference's. Each pass streams; memory does not grow with the length
// (but for the cells' brightness, 576 bytes a frame).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure/correlation.h"
#include "measure/flashes.h"
#include "media/media_input.h"

// Called now and then with the share done, 0 to 1.
using ProgressCall = std::function<void(double done)>;

// Every frame of the video, in presentation order: its time (0 at the first frame)
// and the mean luma of each cell of a kCellColumns x kCellRows grid, 0 to 1. Only
// what brightness needs is decoded: no in-loop deblocking, and the luma plane's
// blocks averaged where it is, without converting the picture.
bool ReadCellBrightness(const MediaInput& input, CellSeries& series, const ProgressCall& progress,
                        std::string& error);

// The onsets of the edit's sound (its channels mixed), in seconds from sample 0; with
// `powers`, also how loud each is just after it (mean square).
bool FindSoundOnsets(const MediaInput& input, std::vector<double>& onsets, const ProgressCall& progress,
                     std::string& error, std::vector<double>* powers = nullptr);

// The clip's sound against the reference's, the reference resampled to the clip's
// rate. searchSamples: at the clip's rate.
bool CorrelateSounds(const MediaInput& clip, const MediaInput& reference, int64_t searchSamples,
                     CorrelationPeak& peak, const ProgressCall& progress, std::string& error);

// A stretch of the edit's sound for a picture, mixed to one channel (full scale 1),
// resampled to `rate`: `count` samples from `first` on (at `rate`), silence where the
// sound is not. Resampled, it may lie a sample off.
bool ReadMonoStretch(const MediaInput& input, int32_t rate, int64_t first, int64_t count,
                     std::vector<float>& samples, std::string& error);
