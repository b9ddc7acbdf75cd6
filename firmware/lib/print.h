// Formatted printing: the system's own printf and snprintf.
//
// The conversion set is the system's, not the C library's: '%' [+] [0 padding]
// [. precision] conversion, with c s d D u U x X h H b B f. Lower-case letters
// take 32-bit arguments and upper-case letters 64-bit ones (X is the 64-bit
// lower-case hexadecimal, H the 64-bit upper-case one); hexadecimal is printed
// in whole bytes, b is base 2, f prints an engineering exponent with truncated
// digits. There is no width without '0', no left alignment, no "%%" and no
// length modifier. Faults never stop the program: they are collected as bits
// in print_error.
//
// No dynamic memory and no intermediate buffer: characters go one at a time
// to the console (putc) or into the caller's buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zg {

// Bits of print_error.
constexpr uint8_t PRINT_ERROR_INCOMPLETE = 0x01;   // the format ends inside a conversion
constexpr uint8_t PRINT_ERROR_UNSUPPORTED = 0x02;  // unknown conversion, or padding/precision beyond 32 bits
constexpr uint8_t PRINT_ERROR_OVERFLOW = 0x04;     // the character count saturated at the largest size_t
constexpr uint8_t PRINT_ERROR_TRUNCATED = 0x08;    // the buffer was too small for the output or its NUL

// Cleared by printf and snprintf, or-ed with PRINT_ERROR_* while formatting.
extern uint8_t print_error;

// The console output primitive of the formatter: putc (application.h) unless
// a test points it at a capture of its own (and puts it back afterwards).
// Returns the number of characters sent, as putc does.
using print_putc_t = size_t (*)(char c);
extern print_putc_t print_putc;

// Formats to the console; returns the number of characters sent, counting the
// carriage returns that putc inserts before line feeds.
size_t printf(const char* format, ...);

// Formats into str: at most size - 1 characters and a NUL. Returns the length
// of the complete output, characters that did not fit included (a result
// >= size means truncation). A null str sends the output to the console, as
// the output target rule of vsnprintf says.
size_t snprintf(char* str, size_t size, const char* format, ...);

// The engine behind both. The output target is the buffer *str with *size
// bytes left (one of them always kept for the NUL), advanced as characters are
// stored; it is the console when str, size or *str is null. Does not clear
// print_error.
size_t vsnprintf(char** str, size_t* size, const char* format, va_list va);

}  // namespace zg
