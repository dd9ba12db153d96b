#pragma once
// What a render did, told: a few lines for a person, or one JSON object; and how the
// program's commands tell an error.

#include <string>
#include <vector>

#include "renderer/render.h"

// The summary: frame grid and where it came from, the sound, the selection after the
// presses, the ramp frames and silent ranges, the shift, what was written, and notes.
// Lines end with '\n'; warnings are not in it (see WarningLines).
std::string SummaryText(const RenderReport& report);

// The same as one JSON object, warnings and notes included, ending with '\n'.
std::string SummaryJson(const RenderReport& report);

// "brisdale: warning: ...\n" for each warning.
std::string WarningLines(const RenderReport& report);

// Writes "brisdale: MESSAGE" as one line on standard error; returns exitStatus. With
// json, also {"error": "MESSAGE"} as one line on standard output, for scripts that
// read only that.
int ExitWithError(int exitStatus, const std::string& message, bool json = false);

// Whether a command line asks for JSON (--json), for errors met before it is parsed whole.
bool AsksForJson(const std::vector<std::string>& args);

// Renders as the options say and tells what was done, as `brisdale render` does: the
// warnings on standard error (also when quiet), then the summary, or the JSON, on
// standard output. Returns the exit status: 0 done, 2 a value the input or the plug-in
// does not allow, 1 a failure; an error's text follows errorPrefix ("--apply: ").
int RenderAndReport(const RenderOptions& options, const std::string& errorPrefix);
