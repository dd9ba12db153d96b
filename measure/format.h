#pragma once
// Text for messages, pictures and JSON, shared by what measures and what renders.
#include <cstdio>
#include <string>

// One number as printf formats it ("%+.2f ms"), for messages and pictures.
inline std::string FormatValue(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The text as a JSON string, quotes included: quotes and backslashes escaped, control
// characters as \u00XX; other bytes (UTF-8) as they are.
inline std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}
