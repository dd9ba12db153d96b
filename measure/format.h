#pragma once
#include <cstdio>
#include <string>

// One number as printf formats it ("%+.2f ms"), for messages and pictures.
inline std::string FormatValue(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
