#pragma once
// The one progress line that `brisdale render` and `brisdale measure` show on the
// terminal while they work: "brisdale: rendering 1500 frames  42%", redrawn in place
// when what it says changes, and erased when the work ends (also when it fails), so
// that the summary or an error starts on a clean line.

#include <string>

class ProgressLine {
 public:
  // Shown only when wanted (not --quiet) and standard error is a terminal.
  explicit ProgressLine(bool wanted);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `what` is the work ("rendering 1500 frames"), `done` its share done, 0 to 1.
  void Show(const std::string& what, double done);
  // Erases the line.
  void Clear();

 private:
  bool shown_;
  std::string drawn_;  // the text on the terminal now; empty when none
};
