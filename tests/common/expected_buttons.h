#pragma once
// The settings window's two buttons as the host must find them, held once for the
// native tests and the Windows test program. The identifiers are numbers here, not the
// plug-in's constants: the buttons share the host's window with its own controls, so
// their identifiers are part of what the host sees.
#include <cstdint>

#include "tests/common/expected_texts.h"

struct ExpectedButton {
  uint32_t id;
  const char* caption;
  int32_t x, y, width, height;  // in the settings window's client area
};
constexpr ExpectedButton kExpectedButtons[2] = {{40001, kExpectedStartCaption, 10, 100, 150, 20},
                                                {40002, kExpectedEndCaption, 10, 130, 150, 20}};
// WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON: a plain push button, no tab stop.
constexpr uint32_t kExpectedButtonStyle = 0x50000000;
