// String-to-number conversions as the chip's C library does them, where
// `long` has 32 bits: the same answers in both homes (on the host `long` has
// 64 bits, so its strtol would not saturate or wrap where the chip does).
#pragma once

#include <cstdint>

namespace zg {

// strtol with a 32-bit long: leading white space, an optional sign, in base
// 16 (or 0) an optional "0x"/"0X", then the digits of `base` (2 to 36, or 0:
// "0x" hexadecimal, a leading 0 octal, else decimal) up to the first other
// character. Out-of-range values saturate at INT32_MIN and INT32_MAX. `end`
// (may be null) gets the character after the last digit, or `text` itself
// when there is no digit (then the result is 0), as it does for a bad base.
int32_t number_strtol(const char* text, char** end, int base);

// strtoul with a 32-bit long: as number_strtol, but a negative value wraps
// modulo 2^32 and an out-of-range magnitude gives UINT32_MAX.
uint32_t number_strtoul(const char* text, char** end, int base);

}  // namespace zg
