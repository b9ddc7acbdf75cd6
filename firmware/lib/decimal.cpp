// Decimal text to double.
//
// A number is read as an integer D of its significant digits and a decimal
// exponent E. Small cases are exact in double arithmetic (D below 2^53 and
// 10^|E| exact, so one multiplication or division rounds once). All others
// are computed exactly with big integers: D x 5^E (or D / 5^-E) by long
// division to 64 quotient bits and a sticky remainder bit, then one rounding
// to nearest, ties to even, at the precision of the result (53 bits, fewer
// for subnormals). No heap: the two big integers live on the stack, about
// 750 bytes with both frames.
#include "lib/decimal.h"

#include <bit>
#include <cstddef>

namespace zg {

// Significant digits kept. A midpoint between two adjacent doubles has at
// most 767 significant digits, so the first 768 digits followed by one
// nonzero digit standing for all dropped nonzero ones round as the whole
// input does.
constexpr int32_t DECIMAL_DIGITS_KEPT = 768;

// With the value in [10^(L-1), 10^L): above L = 310 it is beyond the largest
// double; below L = -323 it is below half the smallest subnormal.
constexpr int32_t DECIMAL_LENGTH_MAX = 310;
constexpr int32_t DECIMAL_LENGTH_MIN = -323;

// Exponent digits are read up to this magnitude; beyond it every result is
// infinite or zero anyway.
constexpr int32_t DECIMAL_EXPONENT_LIMIT = 100000;

// The largest big integer: D below 10^769 (2555 bits), or 5^F with F at most
// 769 + 323 (2536 bits), doubled once during the division, plus the word a
// left shift writes above the top.
constexpr size_t DECIMAL_WORDS = 81;

constexpr uint64_t DECIMAL_SIGN = uint64_t{1} << 63;
constexpr uint64_t DECIMAL_INFINITY = 0x7FF0000000000000;
constexpr uint64_t DECIMAL_NAN = 0x7FF8000000000000;

// Unsigned big integer, least significant word first; the top word in use is
// never 0 (size 0 is the value 0).
struct decimal_big_t {
    uint32_t words[DECIMAL_WORDS];
    uint32_t size;
};

static void big_set(decimal_big_t* b, uint32_t value)
{
    b->words[0] = value;
    b->size = value != 0 ? 1 : 0;
}

// b = b x factor + add, factor not 0.
static void big_multiply_add(decimal_big_t* b, uint32_t factor, uint32_t add)
{
    uint64_t carry = add;
    for (uint32_t i = 0; i < b->size; i++) {
        const uint64_t product = uint64_t{b->words[i]} * factor + carry;
        b->words[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) {
        b->words[b->size++] = static_cast<uint32_t>(carry);
    }
}

// b = b x base^count, in steps of the largest power that fits a word.
static void big_multiply_power(decimal_big_t* b, uint32_t base, uint32_t count)
{
    while (count > 0) {
        uint32_t factor = 1;
        while (count > 0 && factor <= UINT32_MAX / base) {
            factor *= base;
            count--;
        }
        big_multiply_add(b, factor, 0);
    }
}

static uint32_t big_bits(const decimal_big_t* b)
{
    if (b->size == 0) {
        return 0;
    }
    return b->size * 32 - static_cast<uint32_t>(std::countl_zero(b->words[b->size - 1]));
}

static void big_shift_left(decimal_big_t* b, uint32_t count)
{
    if (b->size == 0) {
        return;
    }
    const uint32_t words = count / 32;
    const uint32_t bits = count % 32;
    if (bits == 0) {
        for (uint32_t i = b->size; i-- > 0;) {
            b->words[i + words] = b->words[i];
        }
    } else {
        b->words[b->size + words] = b->words[b->size - 1] >> (32 - bits);
        for (uint32_t i = b->size - 1; i > 0; i--) {
            b->words[i + words] = (b->words[i] << bits) | (b->words[i - 1] >> (32 - bits));
        }
        b->words[words] = b->words[0] << bits;
    }
    for (uint32_t i = 0; i < words; i++) {
        b->words[i] = 0;
    }
    b->size += words;
    if (bits != 0 && b->words[b->size] != 0) {
        b->size++;
    }
}

// -1, 0 or 1 as a is below, equal to or above b.
static int big_compare(const decimal_big_t* a, const decimal_big_t* b)
{
    if (a->size != b->size) {
        return a->size < b->size ? -1 : 1;
    }
    for (uint32_t i = a->size; i-- > 0;) {
        if (a->words[i] != b->words[i]) {
            return a->words[i] < b->words[i] ? -1 : 1;
        }
    }
    return 0;
}

// a = a - b, with a >= b.
static void big_subtract(decimal_big_t* a, const decimal_big_t* b)
{
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < a->size; i++) {
        const uint64_t subtrahend = uint64_t{i < b->size ? b->words[i] : 0} + borrow;
        borrow = a->words[i] < subtrahend ? 1 : 0;
        a->words[i] = static_cast<uint32_t>(a->words[i] - subtrahend);
    }
    while (a->size > 0 && a->words[a->size - 1] == 0) {
        a->size--;
    }
}

// The double nearest to (q + f) x 2^exponent, where q has its top bit set,
// 0 <= f < 1, and `sticky` tells whether f is above 0.
static double decimal_round(uint64_t q, bool sticky, int32_t exponent, bool negative)
{
    const uint64_t sign = negative ? DECIMAL_SIGN : 0;
    int32_t top = exponent + 63;  // the power of two of q's top bit
    uint32_t shift = 64 - 53;
    if (top < -1022) {  // subnormal: fewer bits below the smallest normal exponent
        if (-1022 - top > 53) {
            return std::bit_cast<double>(sign);  // below half the smallest subnormal
        }
        shift += static_cast<uint32_t>(-1022 - top);
    }
    uint64_t kept = shift == 64 ? 0 : q >> shift;
    const uint64_t half = uint64_t{1} << (shift - 1);
    const uint64_t rest = q & ((half << 1) - 1);  // all of q when shift is 64
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) {
        kept++;
    }
    if (top < -1022) {
        return std::bit_cast<double>(sign | kept);  // a carry into bit 52 is the smallest normal
    }
    if (kept == uint64_t{1} << 53) {
        kept >>= 1;
        top++;
    }
    if (top > 1023) {
        return std::bit_cast<double>(sign | DECIMAL_INFINITY);
    }
    return std::bit_cast<double>(sign | (static_cast<uint64_t>(top + 1023) << 52) | (kept & ((uint64_t{1} << 52) - 1)));
}

// 10^n for n in 0..22, exact in double.
static double decimal_exact_power(int32_t n)
{
    double power = 1;
    while (n-- > 0) {
        power *= 10;
    }
    return power;
}

// The double nearest to digits x 10^exponent, digits not 0, with the result
// known to lie between the limits of DECIMAL_LENGTH_MIN and _MAX. `digits`
// is used as the dividend and left changed.
static double decimal_scale(decimal_big_t* digits, int32_t exponent, bool negative)
{
    if (digits->size <= 2 && exponent >= -22 && exponent <= 22) {
        const uint64_t d = (uint64_t{digits->size == 2 ? digits->words[1] : 0} << 32) | digits->words[0];
        if (d <= uint64_t{1} << 53) {
            const double value = exponent >= 0 ? static_cast<double>(d) * decimal_exact_power(exponent)
                                               : static_cast<double>(d) / decimal_exact_power(-exponent);
            return negative ? -value : value;
        }
    }
    // digits x 10^exponent = (digits x 5^exponent) x 2^exponent, as the
    // quotient r / t with the power of five in r or t.
    decimal_big_t* r = digits;
    decimal_big_t t;
    big_set(&t, 1);
    if (exponent >= 0) {
        big_multiply_power(r, 5, static_cast<uint32_t>(exponent));
    } else {
        big_multiply_power(&t, 5, static_cast<uint32_t>(-exponent));
    }
    // Aligned to the same length, r / t lies in (1/2, 2); each step of the
    // division yields one bit of q = floor(r / t x 2^(steps - 1)).
    int32_t binary_exponent = exponent + 1;
    const uint32_t r_bits = big_bits(r);
    const uint32_t t_bits = big_bits(&t);
    if (r_bits < t_bits) {
        big_shift_left(r, t_bits - r_bits);
        binary_exponent -= static_cast<int32_t>(t_bits - r_bits);
    } else {
        big_shift_left(&t, r_bits - t_bits);
        binary_exponent += static_cast<int32_t>(r_bits - t_bits);
    }
    uint64_t q = 0;
    for (;;) {
        uint64_t bit = 0;
        if (big_compare(r, &t) >= 0) {
            big_subtract(r, &t);
            bit = 1;
        }
        q = (q << 1) | bit;
        binary_exponent--;
        if ((q >> 63) != 0) {
            break;
        }
        big_shift_left(r, 1);
    }
    return decimal_round(q, r->size != 0, binary_exponent, negative);
}

static bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

static bool decimal_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of `word` (lower case) at `text` in any case; 0 when absent.
static uint32_t decimal_word(const char* text, const char* word)
{
    uint32_t i = 0;
    for (; word[i] != 0; i++) {
        const char c = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] + ('a' - 'A')) : text[i];
        if (c != word[i]) {
            return 0;
        }
    }
    return i;
}

static bool decimal_nan_char(char c)
{
    return decimal_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

double decimal_to_double(const char* text, const char** end)
{
    const char* p = text;
    while (decimal_space(*p)) {
        p++;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    const uint64_t sign = negative ? DECIMAL_SIGN : 0;

    if (const uint32_t length = decimal_word(p, "inf"); length != 0) {
        p += length;
        p += decimal_word(p, "inity");
        if (end != nullptr) {
            *end = p;
        }
        return std::bit_cast<double>(sign | DECIMAL_INFINITY);
    }
    if (const uint32_t length = decimal_word(p, "nan"); length != 0) {
        p += length;
        if (*p == '(') {
            const char* q = p + 1;
            while (decimal_nan_char(*q)) {
                q++;
            }
            if (*q == ')') {
                p = q + 1;
            }
        }
        if (end != nullptr) {
            *end = p;
        }
        return std::bit_cast<double>(sign | DECIMAL_NAN);
    }

    // The significant digits go into `digits` nine at a time.
    decimal_big_t digits;
    big_set(&digits, 0);
    uint32_t chunk = 0;
    uint32_t chunk_scale = 1;
    int32_t kept = 0;
    int32_t exponent = 0;
    bool any_digit = false;
    bool point = false;
    bool dropped_nonzero = false;
    for (;; p++) {
        const char c = *p;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!decimal_digit(c)) {
            break;
        }
        any_digit = true;
        if (kept == 0 && c == '0') {  // a leading zero
            exponent -= point ? 1 : 0;
        } else if (kept < DECIMAL_DIGITS_KEPT) {
            chunk = chunk * 10 + static_cast<uint32_t>(c - '0');
            chunk_scale *= 10;
            if (chunk_scale == 1000000000) {
                big_multiply_add(&digits, chunk_scale, chunk);
                chunk = 0;
                chunk_scale = 1;
            }
            kept++;
            exponent -= point ? 1 : 0;
        } else {
            dropped_nonzero |= c != '0';
            exponent += point ? 0 : 1;
        }
    }
    if (!any_digit) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    big_multiply_add(&digits, chunk_scale, chunk);

    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-') {
            exponent_negative = *q == '-';
            q++;
        }
        if (decimal_digit(*q)) {
            int32_t value = 0;
            for (; decimal_digit(*q); q++) {
                if (value < DECIMAL_EXPONENT_LIMIT) {
                    value = value * 10 + (*q - '0');
                }
            }
            exponent += exponent_negative ? -value : value;
            p = q;
        }
    }
    if (end != nullptr) {
        *end = p;
    }

    if (digits.size == 0) {
        return std::bit_cast<double>(sign);
    }
    if (dropped_nonzero) {
        big_multiply_add(&digits, 10, 1);
        kept++;
        exponent--;
    }
    if (kept + exponent > DECIMAL_LENGTH_MAX) {
        return std::bit_cast<double>(sign | DECIMAL_INFINITY);
    }
    if (kept + exponent < DECIMAL_LENGTH_MIN) {
        return std::bit_cast<double>(sign);
    }
    return decimal_scale(&digits, exponent, negative);
}

double decimal_power_of_ten(int32_t exponent)
{
    if (exponent >= DECIMAL_LENGTH_MAX) {  // 10^exponent has exponent + 1 digits
        return std::bit_cast<double>(DECIMAL_INFINITY);
    }
    if (exponent < DECIMAL_LENGTH_MIN - 1) {
        return 0;
    }
    decimal_big_t one;
    big_set(&one, 1);
    return decimal_scale(&one, exponent, false);
}

}  // namespace zg
