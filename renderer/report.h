#pragma once
// What a render did, told: a few lines for a person, or one JSON object.

#include <string>

#include "renderer/render.h"

// The summary: frame grid and where it came from, the sound, the selection after the
// presses, the ramp frames and silent ranges, the shift, what was written, and notes.
// Lines end with '\n'; warnings are not in it (see WarningLines).
std::string SummaryText(const RenderReport& report);

// The same as one JSON object, warnings and notes included, ending with '\n'.
std::string SummaryJson(const RenderReport& report);

// "brisdale: warning: ...\n" for each warning.
std::string WarningLines(const RenderReport& report);
