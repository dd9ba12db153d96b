#pragma once
// `brisdale demo`: the whole loop on a clip of its own. It makes a sync-test clip whose
// sound comes 120 ms late, measures it, renders it with the 音ずれ value found, a
// selection and one press of each button, and measures the result.

#include <string>

// Writes demo-input.mp4, demo-output.mp4 and demo.png into outputDirectory (made if
// missing) and prints what it did on stdout. False with a one-line reason in error on
// failure.
bool RunDemo(const std::string& outputDirectory, std::string& error);
