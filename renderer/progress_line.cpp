/*
 * Draws one progress line on standard error, rewritten in place: Show redraws only when the text
 * changes, padding with spaces over what a longer earlier line left, and Clear, also run by the
 * destructor, blanks the line and returns the cursor.
 */
#include "renderer/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

ProgressLine::ProgressLine(bool wanted) : shown_(wanted && isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(const std::string& what, double done) {
  if (!shown_) return;
  // `done` is clamped to 0..1 and truncated, so 0.999 shows 99% and 1.5 shows 100%.
  const int percent = static_cast<int>(std::max(0.0, std::min(done, 1.0)) * 100);
  char share[16];
  std::snprintf(share, sizeof share, " %3d%%", percent);
  const std::string text = "brisdale: " + what + share;
  if (text == drawn_) return;
  // Spaces over what a longer line before left behind.
  const size_t overhang = drawn_.size() > text.size() ? drawn_.size() - text.size() : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(overhang), "");
  if (overhang > 0) std::fprintf(stderr, "\r%s", text.c_str());
  drawn_ = text;
}

void ProgressLine::Clear() {
  if (drawn_.empty()) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_.size()), "");
  drawn_.clear();
}
