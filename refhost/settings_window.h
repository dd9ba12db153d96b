#pragma once
// The filter's settings window as a host builds it, on real Windows (Win32 only).
//
// A top-level window whose client area is the table's width × height, with one row
// per slider the table describes: its label (the table's code-page-932 bytes, through
// the ANSI API), a trackbar over the table's range at the host's trackValues, and the
// value as a number. Every message of the window goes to the plug-in's FilterWndProc
// through the reference host; once the rows exist the host sends MSG_WINDOW_INIT, so
// the plug-in adds its own buttons, and on WM_CLOSE it sends MSG_WINDOW_EXIT before
// the window ends. RefreshFilterWindow moves the trackbars to trackValues: the window
// takes the host's onServiceCall while it is open.
#include <windows.h>

#include <string>
#include <vector>

#include "host/tracks.h"
#include "refhost/reference_host.h"

struct SliderRow {
  HWND label;     // STATIC: the table's label
  HWND trackbar;  // msctls_trackbar32 over the table's minimum..maximum
  HWND value;     // the position as a number
};

struct SettingsWindow {
  ReferenceHost* host = nullptr;  // serves the plug-in; outlives the window
  HWND window = nullptr;          // null before OpenSettingsWindow and after the close
  SliderRow rows[TRACK_COUNT] = {};
  HFONT hostFont = nullptr;       // the host's own controls' font, owned by the window
};

// Opens and shows the window for host's plug-in (host.settingsWindow becomes it) and
// sends MSG_WINDOW_INIT. `settings` must stay in place until the window is closed.
// Returns false, with the window closed again, when Windows refused a window or control.
bool OpenSettingsWindow(ReferenceHost& host, SettingsWindow& settings);

// Handles every message waiting for this thread's windows, then returns.
void PumpMessages();

// Closes the window as a user does (WM_CLOSE): MSG_WINDOW_EXIT, then the window ends.
void CloseSettingsWindow(SettingsWindow& settings);

// ---- Does the text show? --------------------------------------------------------------
// A control's text measured in the font the control draws it with.

struct TextFit {
  std::string control;  // "slider label", "start button" or "end button"
  std::wstring text;    // as the control holds it
  std::wstring face;    // the face name Windows gives for the control's font
  SIZE extent;          // the text's width and height, pixels
  SIZE room;            // the control's client area less the frame it draws, pixels
  int missingGlyphs;    // characters the font has no glyph for (drawn as boxes)
  bool Fits() const {
    return extent.cx <= room.cx && extent.cy <= room.cy && missingGlyphs == 0;
  }
};

// One control's text. inset: the frame the control draws inside its client area, on
// each side (a push button's raised edge: PushButtonEdge()). A null control gives an
// empty text and no room.
TextFit MeasureControlText(const char* name, HWND control, SIZE inset);
SIZE PushButtonEdge();

// Every slider label and both plug-in buttons, in that order.
std::vector<TextFit> MeasureTexts(const SettingsWindow& settings);

// One line per control: its text in UTF-8, extent against room, face, and the verdict.
std::string DescribeFit(const TextFit& fit);
