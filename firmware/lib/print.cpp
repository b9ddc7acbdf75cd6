// Formatted printing.
//
// Every routine returns the number of characters it produced; the counts are
// added up with print_printed, which saturates at the largest size_t. The
// output target is the pair (str, size) described in print.h.
#include "lib/print.h"

#include <cfloat>
#include <cmath>

#include "application.h"
#include "lib/decimal.h"

namespace zg {

uint8_t print_error = 0;
constinit print_putc_t print_putc = putc;

// Adds a count to a running total, sticking at the largest size_t.
static void print_printed(size_t* length, size_t printed)
{
    if (printed > SIZE_MAX - *length) {
        *length = SIZE_MAX;
        print_error |= PRINT_ERROR_OVERFLOW;
    } else {
        *length += printed;
    }
}

static bool print_to_buffer(char** str, size_t* size) { return str != nullptr && size != nullptr && *str != nullptr; }

static size_t print_char(char** str, size_t* size, char c)
{
    if (c == 0) {
        return 0;
    }
    if (!print_to_buffer(str, size)) {
        return print_putc(c);
    }
    if (*size < 2) {  // the last byte is kept for the NUL
        print_error |= PRINT_ERROR_TRUNCATED;
        return 1;
    }
    **str = c;
    (*str)++;
    (*size)--;
    return 1;
}

static size_t print_string(char** str, size_t* size, const char* s)
{
    size_t length = 0;
    if (s == nullptr) {  // a null string prints nothing
        return 0;
    }
    while (*s != 0) {
        print_printed(&length, print_char(str, size, *s++));
    }
    return length;
}

// Prints `count` zeros, the padding between sign or prefix and digits.
static size_t print_zeros(char** str, size_t* size, uint32_t count)
{
    size_t length = 0;
    for (uint32_t i = 0; i < count; i++) {
        print_printed(&length, print_char(str, size, '0'));
    }
    return length;
}

// Divides *u by 10 and returns the remainder, in 32-bit steps of 32, 16
// and 16 bits: the processor divides 32-bit numbers itself, while a 64-bit
// division would bring the compiler's 700-byte support routine.
static uint8_t print_divide_10(uint64_t* u)
{
    const uint32_t high = static_cast<uint32_t>(*u >> 32);
    const uint32_t low = static_cast<uint32_t>(*u);
    const uint32_t middle = ((high % 10) << 16) | (low >> 16);
    const uint32_t bottom = ((middle % 10) << 16) | (low & 0xFFFF);
    *u = (uint64_t{high / 10} << 32) | (uint64_t{middle / 10} << 16) | (bottom / 10);
    return static_cast<uint8_t>(bottom % 10);
}

static size_t print_unsigned(char** str, size_t* size, uint64_t u, uint32_t padding, bool sign)
{
    char digits[20];  // UINT64_MAX has 20 digits
    uint8_t digits_nb = 0;
    do {
        digits[digits_nb++] = static_cast<char>('0' + print_divide_10(&u));
    } while (u != 0);

    size_t length = 0;
    if (sign) {
        print_printed(&length, print_char(str, size, '+'));
    }
    if (padding > digits_nb) {
        print_printed(&length, print_zeros(str, size, padding - digits_nb));
    }
    while (digits_nb > 0) {
        print_printed(&length, print_char(str, size, digits[--digits_nb]));
    }
    return length;
}

static size_t print_signed(char** str, size_t* size, int64_t d, uint32_t padding, bool sign)
{
    if (d >= 0) {
        return print_unsigned(str, size, static_cast<uint64_t>(d), padding, sign);
    }
    size_t length = 0;
    print_printed(&length, print_char(str, size, '-'));
    // The magnitude in unsigned arithmetic, so that INT64_MIN prints in full.
    print_printed(&length, print_unsigned(str, size, 0 - static_cast<uint64_t>(d), padding, false));
    return length;
}

static size_t print_nibble(char** str, size_t* size, uint8_t nibble, bool upcase)
{
    nibble &= 0x0f;
    char c;
    if (nibble < 10) {
        c = static_cast<char>('0' + nibble);
    } else {
        c = static_cast<char>((upcase ? 'A' : 'a') + nibble - 10);
    }
    return print_char(str, size, c);
}

static size_t print_hex(char** str, size_t* size, uint64_t hex, uint32_t padding, bool prefix, bool upcase)
{
    // Two digits per significant byte, at least one byte.
    uint8_t digits_nb = 2;
    while (digits_nb < 16 && (hex >> (digits_nb * 4)) != 0) {
        digits_nb += 2;
    }

    size_t length = 0;
    if (prefix) {
        print_printed(&length, print_char(str, size, '0'));
        print_printed(&length, print_char(str, size, 'x'));
    }
    if (padding > digits_nb) {
        print_printed(&length, print_zeros(str, size, padding - digits_nb));
    }
    for (uint8_t digit = digits_nb; digit > 0; digit--) {
        print_printed(&length, print_nibble(str, size, static_cast<uint8_t>(hex >> ((digit - 1) * 4)), upcase));
    }
    return length;
}

static size_t print_bits(char** str, size_t* size, uint64_t u, uint32_t padding, bool prefix)
{
    uint8_t bits_nb = 1;  // significant bits, at least one
    while (bits_nb < 64 && (u >> bits_nb) != 0) {
        bits_nb++;
    }

    size_t length = 0;
    if (prefix) {
        print_printed(&length, print_char(str, size, '0'));
        print_printed(&length, print_char(str, size, 'b'));
    }
    if (padding > bits_nb) {
        print_printed(&length, print_zeros(str, size, padding - bits_nb));
    }
    for (uint8_t bit = bits_nb; bit > 0; bit--) {
        print_printed(&length, print_char(str, size, ((u >> (bit - 1)) & 1) != 0 ? '1' : '0'));
    }
    return length;
}

// A padding beyond this many digits gives an integer part no 64 bits hold
// for any value; limiting it keeps the exponent arithmetic small.
constexpr uint32_t print_float_padding_max = 1000;

// The engineering notation: the integer part zero-padded to
// `padding` digits, `fractional` truncated digits, and an exponent "E<e>"
// when e is not 0. The exponent search covers the whole range of double
// (10^309 is infinite, so it ends there), and powers of ten are correctly
// rounded. An integer part that needs more than 64 bits (only with paddings
// of about 20 digits and more) prints as "ovf" after the sign.
static size_t print_float(char** str, size_t* size, double f, uint32_t padding, uint32_t fractional, bool sign)
{
    size_t length = 0;
    if (std::isnan(f)) {
        return print_string(str, size, "NaN");
    }
    if (std::isinf(f)) {
        if (std::signbit(f)) {
            print_printed(&length, print_char(str, size, '-'));
        } else if (sign) {
            print_printed(&length, print_char(str, size, '+'));
        }
        print_printed(&length, print_string(str, size, "inf"));
        return length;
    }

    if (f < 0) {  // negative zero prints without '-'
        print_printed(&length, print_char(str, size, '-'));
    } else if (sign) {
        print_printed(&length, print_char(str, size, '+'));
    }

    double a = std::fabs(f);
    if (a < DBL_MIN) {  // zero or subnormal
        print_printed(&length, print_unsigned(str, size, 0, padding, false));
        if (fractional > 0) {
            print_printed(&length, print_char(str, size, '.'));
            print_printed(&length, print_zeros(str, size, fractional));
        }
        return length;
    }

    const int32_t padding_digits =
        static_cast<int32_t>(padding < print_float_padding_max ? padding : print_float_padding_max);
    int32_t e = 0;
    if (a < 1) {
        while (a < decimal_power_of_ten(e - 1)) {
            e--;
        }
        e -= padding_digits;
    } else {
        while (a >= decimal_power_of_ten(e)) {
            e += 3;
        }
        e -= padding > 0 ? padding_digits : 3;
    }

    const double m = a / decimal_power_of_ten(e);
    if (!(m < 18446744073709551616.0)) {  // 2^64: beyond the integer part's 64 bits
        print_printed(&length, print_string(str, size, "ovf"));
        return length;
    }
    const uint64_t n = static_cast<uint64_t>(m);
    double r = m - static_cast<double>(n);
    print_printed(&length, print_unsigned(str, size, n, padding, false));
    if (fractional > 0) {
        print_printed(&length, print_char(str, size, '.'));
        for (uint32_t i = 0; i < fractional; i++) {
            r *= 10;
            uint8_t digit = static_cast<uint8_t>(r);
            if (digit > 9) {  // cannot happen with 0 <= r < 1; kept as a guard
                digit = 9;
            }
            print_printed(&length, print_char(str, size, static_cast<char>('0' + digit)));
            r -= digit;
        }
    }
    if (e != 0) {
        print_printed(&length, print_char(str, size, 'E'));
        print_printed(&length, print_signed(str, size, e, 0, false));
    }
    return length;
}

// Reads the decimal digits at *format into *value. Returns false when the
// number does not fit in 32 bits.
static bool print_number(const char** format, uint32_t* value)
{
    uint64_t number = 0;
    while (**format >= '0' && **format <= '9') {
        number = number * 10 + static_cast<uint64_t>(**format - '0');
        if (number > UINT32_MAX) {
            return false;
        }
        (*format)++;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

size_t vsnprintf(char** str, size_t* size, const char* format, va_list va)
{
    size_t length = 0;
    while (format != nullptr && *format != 0) {
        if (*format != '%') {
            print_printed(&length, print_char(str, size, *format++));
            continue;
        }
        format++;

        bool sign = false;
        uint32_t padding = 0;
        uint32_t fractional = 2;
        if (*format == '+') {
            sign = true;
            format++;
        }
        if (*format == '0') {
            format++;
            if (!print_number(&format, &padding)) {
                print_error |= PRINT_ERROR_UNSUPPORTED;
                break;
            }
        }
        if (*format == '.') {
            format++;
            if (!print_number(&format, &fractional)) {
                print_error |= PRINT_ERROR_UNSUPPORTED;
                break;
            }
        }
        if (*format == 0) {  // after '%', '+', the padding or the precision
            print_error |= PRINT_ERROR_INCOMPLETE;
            break;
        }

        const char conversion = *format++;
        size_t printed = 0;
        switch (conversion) {
        case 'c': printed = print_char(str, size, static_cast<char>(va_arg(va, int))); break;
        case 's': printed = print_string(str, size, va_arg(va, const char*)); break;
        case 'd': printed = print_signed(str, size, va_arg(va, int32_t), padding, sign); break;
        case 'D': printed = print_signed(str, size, va_arg(va, int64_t), padding, sign); break;
        case 'u': printed = print_unsigned(str, size, va_arg(va, uint32_t), padding, sign); break;
        case 'U': printed = print_unsigned(str, size, va_arg(va, uint64_t), padding, sign); break;
        case 'x': printed = print_hex(str, size, va_arg(va, uint32_t), padding, sign, false); break;
        case 'X': printed = print_hex(str, size, va_arg(va, uint64_t), padding, sign, false); break;
        case 'h': printed = print_hex(str, size, va_arg(va, uint32_t), padding, sign, true); break;
        case 'H': printed = print_hex(str, size, va_arg(va, uint64_t), padding, sign, true); break;
        case 'b': printed = print_bits(str, size, va_arg(va, uint32_t), padding, sign); break;
        case 'B': printed = print_bits(str, size, va_arg(va, uint64_t), padding, sign); break;
        case 'f': printed = print_float(str, size, va_arg(va, double), padding, fractional, sign); break;
        default:  // printed as it is; no argument is consumed
            print_error |= PRINT_ERROR_UNSUPPORTED;
            printed = print_char(str, size, conversion);
            break;
        }
        print_printed(&length, printed);
    }

    if (print_to_buffer(str, size)) {
        if (*size == 0) {
            print_error |= PRINT_ERROR_TRUNCATED;
        } else {
            **str = 0;  // the pointer stays on the NUL
            (*size)--;
        }
    }
    return length;
}

size_t printf(const char* format, ...)
{
    print_error = 0;
    va_list va;
    va_start(va, format);
    const size_t length = vsnprintf(nullptr, nullptr, format, va);
    va_end(va);
    return length;
}

size_t snprintf(char* str, size_t size, const char* format, ...)
{
    print_error = 0;
    va_list va;
    va_start(va, format);
    const size_t length = vsnprintf(&str, &size, format, va);
    va_end(va);
    return length;
}

}  // namespace zg
