/*
 * Reads a number from text and scales it by the unit behind it. scaledValue has splitNumber part
 * the text, then looks the rest up in the caller's table by exact match. Under kSigned splitNumber
 * finds where the number ends and leaves its conversion to parseDouble.
 */
#include "link_model/units.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace linkmodel {

bool parseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  // errno catches overflow and underflow; isfinite catches "inf" and "nan", which strtod accepts
  // without an error.
  if (end == s || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool splitNumber(const std::string& text, NumberSyntax syntax, double* value, std::string* unit) {
  if (syntax == NumberSyntax::kStrtod) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod would also take leading blanks, a sign, "inf" or "nan"; testing the first character
    // rules these out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
      return false;
    *value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(*value)) return false;
    *unit = text.substr(static_cast<size_t>(end - begin));
    return true;
  }
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                             text[i] == '-' || text[i] == '+' || text[i] == 'e')) {
    // An 'e' is part of the number only when a digit follows (1e6), not in "ms".
    if (text[i] == 'e' &&
        !(i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
      break;
    ++i;
  }
  // Signs and dots were collected wherever they stood, so "1-2ms" arrives here as "1-2" and is
  // refused.
  if (!parseDouble(text.substr(0, i), value)) return false;
  *unit = text.substr(i);
  return true;
}

bool scaledValue(const std::string& text, NumberSyntax syntax, const UnitScale* units, size_t n,
                 double* out) {
  double v;
  std::string unit;
  if (!splitNumber(text, syntax, &v, &unit)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (unit == units[i].unit) {
      *out = v * units[i].scale;
      return true;
    }
  }
  return false;
}

}  // namespace linkmodel
