/*
 * Turns text into 32-bit integers in two steps. One shared parser finds the sign, the magnitude
 * and the end of the digits, and each public function then fits that result to its own range. No
 * state is kept between calls.
 */
#include "lib/number.h"

namespace zg {

namespace {

// What both conversions read: the sign, the magnitude saturated at 2^32
// (beyond every 32-bit result), and where the digits ended.
struct number_parse_t {
    bool negative;
    uint64_t magnitude;
    const char* end;
};

int number_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 36;  // a digit in no base
}

// Requires a digit after the x, so "0xg" reads as 0 and ends at the x.
bool number_hex_prefix(const char* text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && number_digit(text[2]) < 16;
}

number_parse_t number_parse(const char* text, int base)
{
    number_parse_t parsed = {false, 0, text};
    if (base < 0 || base == 1 || base > 36) {
        return parsed;
    }
    const char* c = text;
    while (*c == ' ' || (*c >= '\t' && *c <= '\r')) {
        c++;
    }
    if (*c == '-' || *c == '+') {
        parsed.negative = (*c == '-');
        c++;
    }
    if ((base == 0 || base == 16) && number_hex_prefix(c)) {
        c += 2;
        base = 16;
    } else if (base == 0) {
        // The 0 is not skipped: it counts as a digit, so "08" gives 0 and ends at the 8.
        base = (*c == '0') ? 8 : 10;
    }
    const char* digits = c;
    while (number_digit(*c) < base) {
        // Past 32 bits the value stops growing, so 64 bits cannot overflow, but the remaining
        // digits are still consumed for the end pointer.
        if (parsed.magnitude <= UINT32_MAX) {
            parsed.magnitude = parsed.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(number_digit(*c));
        }
        c++;
    }
    if (parsed.magnitude > UINT32_MAX) {
        parsed.magnitude = uint64_t{UINT32_MAX} + 1;
    }
    if (c != digits) {
        parsed.end = c;
    } else {
        parsed.negative = false;
    }
    return parsed;
}

}  // namespace

int32_t number_strtol(const char* text, char** end, int base)
{
    const number_parse_t parsed = number_parse(text, base);
    if (end != nullptr) {
        *end = const_cast<char*>(parsed.end);
    }
    if (parsed.negative) {
        // 2^31 is caught here, so the negation sees at most 2147483647.
        return parsed.magnitude >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(parsed.magnitude);
    }
    return parsed.magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(parsed.magnitude);
}

uint32_t number_strtoul(const char* text, char** end, int base)
{
    const number_parse_t parsed = number_parse(text, base);
    if (end != nullptr) {
        *end = const_cast<char*>(parsed.end);
    }
    // Tested before the sign, so "-4294967296" saturates while "-1" wraps to 4294967295.
    if (parsed.magnitude > UINT32_MAX) {
        return UINT32_MAX;
    }
    const uint32_t value = static_cast<uint32_t>(parsed.magnitude);
    return parsed.negative ? 0 - value : value;
}

}  // namespace zg
