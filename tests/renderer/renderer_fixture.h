#pragma once
// Helpers for running the brisdale program, reading what it wrote, and rendering the
// same edit on the reference host directly.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/common/test_files.h"

// Runs the brisdale program.
ProgramRun RunBrisdale(const std::vector<std::string>& args);

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A refused run: the exit status, one line on stderr that starts "brisdale: " and says
// `says`, and nothing on stdout.
void ExpectRefusal(const ProgramRun& run, int status, const std::string& says);

// The edit's sound as the renderer's media layer reads it: a sound file converted
// to 16 bits, or a video's sound placed on its frame grid.
AudioData ReadEditSound(const std::string& path, int audioStream = -1);

// What the reference host renders from the edit when driven directly, with no file in
// between: laid out as `settings` says, the window opened, the presses carried out in
// order (button, frame), every frame rendered, the window closed.
std::vector<int16_t> RenderOnReferenceHost(Edit edit, const HostSettings& settings,
                                           const std::vector<std::pair<Button, int32_t>>& presses);
