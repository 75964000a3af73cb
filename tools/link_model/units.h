// The one parser of values with units ("6M", "40ms", "300ms", "1500B"): a number, then a unit
// looked up in a table of scales. The simulator's scenario files and the link emulator's settings
// write numbers slightly differently, which NumberSyntax keeps apart:
//   kSigned:   digits, '.', signs and an exponent whose 'e' is followed by a digit; the number
//              must be finite and in the double range (no underflow);
//   kStrtod:   starts with a digit or '.', then whatever strtod reads; the number must be finite.
#pragma once

#include <cstddef>
#include <string>

namespace linkmodel {

enum class NumberSyntax { kSigned, kStrtod };

struct UnitScale {
  const char* unit;
  double scale;
};

// Splits "12.5ms" into 12.5 and "ms" (the unit is the rest of the text, also past a NUL byte).
bool splitNumber(const std::string& text, NumberSyntax syntax, double* value, std::string* unit);

// The value times the scale of its unit from `units` (n entries); false for another unit.
bool scaledValue(const std::string& text, NumberSyntax syntax, const UnitScale* units, size_t n,
                 double* out);
template <size_t N>
bool scaledValue(const std::string& text, NumberSyntax syntax, const UnitScale (&units)[N],
                 double* out) {
  return scaledValue(text, syntax, units, N, out);
}

// A whole-text finite number ("2.5", "1e6"); false on anything else, also on underflow.
bool parseDouble(const std::string& text, double* out);

}  // namespace linkmodel
