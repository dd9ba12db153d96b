#pragma once
// What the host must find in the plug-in's table, held once for the native tests and
// the Windows test program: the sliders' ranges and defaults, and every text with its
// length in code page 932 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/filter_host.h"
#include "host/tracks.h"
#include "tests/common/expected_texts.h"

struct ExpectedTrack {
  int32_t minimum, maximum, defaultValue;
};
// In the order the window shows the sliders: "前から", "後から", "音ずれ".
constexpr ExpectedTrack kExpectedTracks[TRACK_COUNT] = {{0, 100, 0}, {0, 100, 0}, {-599, 599, 0}};

struct ExpectedText {
  const char* what;
  const char* actual;  // the table's bytes
  const char* utf8;    // what they must read as
  size_t bytes;        // their length in code page 932
};

// The name, the information line, then each slider's label in track order.
inline std::vector<ExpectedText> ExpectedTableTexts(const FilterTable& table) {
  std::vector<ExpectedText> texts = {
      {"name", table.name, kExpectedFilterName, 8},
      {"information", table.information, kExpectedInformation, 22},
  };
  for (int track = 0; track < TRACK_COUNT; ++track) {
    texts.push_back({kExpectedTrackLabels[track], table.trackLabels[track], kExpectedTrackLabels[track], 6});
  }
  return texts;
}
