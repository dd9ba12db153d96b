#pragma once
// What the renderer's pictures share: colours, text, and writing a PNG.

#include <cairo.h>

#include <string>

#include "host/tracks.h"

class PendingFile;

struct Color {
  double r, g, b;  // 0 to 1
};

void SetColor(cairo_t* cr, Color c, double alpha = 1.0);
// UTF-8 text with its baseline at y; align 0 puts its start at x, 0.5 its middle, 1
// its end. DejaVu Sans draws what it has glyphs for; a character it lacks (Japanese)
// is drawn in an installed face that has it.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold, Color color,
          double align = 0.0);
double TextWidth(cairo_t* cr, const std::string& text, double size);
// Some installed face has every character of the text: Text draws no missing-glyph
// boxes for it.
bool CanDraw(const std::string& text);
// The plug-in's label of the slider as the settings window shows it ("音ずれ",
// "前から", "後から"), where an installed face can draw it; else `otherwise`.
std::string SliderLabel(TrackIndex track, const std::string& otherwise);

// Text in code page 932, as the plug-in's table holds it, in UTF-8; the text as it is
// when it cannot be converted.
std::string FromCodePage932(const char* text);

// A path's last component, as a picture's title names a file.
std::string BaseName(const std::string& path);

// Writes the surface as PNG into `file`, created for `path`; the caller commits it.
// False with a one-line error.
bool WritePng(cairo_surface_t* surface, const std::string& path, PendingFile& file, std::string& error);

// Cairo and fontconfig keep font caches for the life of the process; this lets them
// go, so that a leak checker sees only the program's own memory. Call once drawing is
// done.
void ReleaseFontCaches();
