#pragma once
// What the renderer's pictures share: colours, text, and writing a PNG.

#include <cairo.h>

#include <string>

#include "host/tracks.h"

class PendingFile;

struct Color {
  double r, g, b;  // 0 to 1
};

// The pictures' palette, one for the render's picture and the measurement's, so that
// a colour means the same in both.
constexpr Color kPaper = {1, 1, 1};               // the background
constexpr Color kInk = {0.13, 0.13, 0.15};        // text and axes
constexpr Color kFaint = {0.45, 0.45, 0.5};       // secondary text, ticks, leaders
constexpr Color kLane = {0.965, 0.965, 0.97};     // the background of a lane
constexpr Color kSound = {0.23, 0.43, 0.65};      // sound as it came in, and its onsets
constexpr Color kCorrected = {0.13, 0.52, 0.33};  // sound as the plug-in made it, or corrected
constexpr Color kReference = {0.45, 0.45, 0.50};  // a reference's sound
constexpr Color kPicture = {0.85, 0.55, 0.10};    // the picture's brightness and its flashes
constexpr Color kMissing = {0.80, 0.20, 0.20};    // a flash without its beep
constexpr Color kSilent = {0.93, 0.80, 0.80};     // frames the selection silences
constexpr Color kRamp = {0.98, 0.70, 0.25};       // the ramp frames
constexpr Color kSelection = {0.20, 0.40, 0.90};  // the selection
constexpr Color kPress = {0.55, 0.20, 0.65};      // button presses
constexpr Color kOffset = {0.80, 0.30, 0.10};     // the offset slider's shift

void SetColor(cairo_t* cr, Color c, double alpha = 1.0);
// UTF-8 text with its baseline at y, laid out by Pango; align 0 puts its start at x,
// 0.5 its middle, 1 its end. DejaVu Sans draws what it has glyphs for; a character it
// lacks (Japanese) is drawn in an installed face that has it.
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

// Pango and cairo keep fonts for the life of the process; this lets them go, so that a
// leak checker sees only the program's own memory (and fontconfig's configuration,
// which tools/lsan.supp names). Call once drawing is done.
void ReleaseFontCaches();
