#pragma once
// `brisdale demo`: the whole loop on a clip of its own. It makes a sync-test clip whose
// sound comes 120 ms late, measures it, renders it with the 音ずれ value found, a
// selection and one press of each button, and measures the result.

#include <string>

// Writes demo-input.mp4, demo-output.mp4 and demo.png into outputDirectory (made if
// missing) and prints what it did on stdout. False with a one-line reason in error on
// failure.
//
// A rerun into the same folder replaces the files an earlier demo wrote there: the
// demo keeps a record of them (.brisdale-demo: each file's inode, size and time of
// change) and replaces a file of its names only while it is as the demo left it. Any
// other file of those names is refused, unless `overwrite`.
bool RunDemo(const std::string& outputDirectory, bool overwrite, std::string& error);

// The help for `brisdale demo --help`.
extern const char kDemoUsage[];
