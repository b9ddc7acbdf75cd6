// Decimal text to double, correctly rounded, without the C library's
// conversion (which brings hexadecimal floats, locales, stdio and malloc).
#pragma once

#include <cstdint>

namespace zg {

// Reads a decimal number as strtod does in the C locale: optional white
// space and sign, digits with an optional '.' and fraction, an optional
// exponent ('e' or 'E', optional sign, digits), and the words "inf",
// "infinity" and "nan" (optionally "nan(" letters, digits, '_' ")") in any
// case. The result is the nearest double (ties to even), infinite beyond the
// largest one and zero or subnormal below the smallest. There is no
// hexadecimal form: "0x3" reads 0 and stops at the 'x'. When `end` is not
// null it receives the first character not used, or `text` itself when
// nothing was converted (the result is then 0).
double decimal_to_double(const char* text, const char** end);

// 10 to the power `exponent`, correctly rounded (0 and infinity beyond the
// range of double).
double decimal_power_of_ten(int32_t exponent);

}  // namespace zg
