// A UDP port as both programs take it from their command lines.
#pragma once

// True when text is a whole word of decimal digits naming a port from 1 to 65535; port is then
// set. Anything else (no digits, a sign, text after the digits, 0, too large) is refused rather
// than read as some other port.
inline bool readPortNumber(const char* text, int& port) {
  if (*text == '\0') return false;
  long value = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 65535) return false;
  }
  if (value < 1) return false;
  port = static_cast<int>(value);
  return true;
}
