#pragma once
// The picture of a measurement, a PNG drawn with cairo.
//   - flash-beep: the whole clip on one time axis, its brightness with each flash and
//     its beep's onset marked and each pair's lag written beside it;
//   - reference: the correlation around its peak, and over the whole search;
//   - both: a short stretch of the two, before and after the correction, one above
//     the other: the picture's brightness and the sound for flash-beep, the
//     reference's and the clip's sound for the reference method.

#include <string>

struct MeasureResult;

// Writes the picture under a temporary name and renames it into place. Reads short
// stretches of the files again for the waveforms. False with a one-line error.
bool WriteMeasurePlot(const std::string& path, const MeasureResult& result, std::string& error);

// Puts the measurement's picture above the PNG at `path` (a render's), in one picture.
bool AddMeasurePlotAbove(const std::string& path, const MeasureResult& result, std::string& error);
