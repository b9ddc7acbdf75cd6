// The decimal conversion against the host C library's strtod, which rounds
// correctly: the same double (bit for bit, NaN by sign only) and the same end
// of the number, for hand-picked inputs, the hard cases of rounding and a
// large random sample. Hexadecimal forms are the one deliberate difference.
#include "lib/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Empty when the conversion agrees with strtod, else what differs.
std::string mismatch(const std::string& text)
{
    char* libc_end = nullptr;
    const double expected = std::strtod(text.c_str(), &libc_end);
    const char* end = nullptr;
    const double value = zg::decimal_to_double(text.c_str(), &end);
    const bool same = std::isnan(expected) ? std::isnan(value) && std::signbit(value) == std::signbit(expected)
                                           : std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(expected);
    if (same && end == libc_end) {
        return "";
    }
    char report[160];
    std::snprintf(report, sizeof report, "got %a ending at %td, strtod %a ending at %td", value, end - text.c_str(),
                  expected, libc_end - text.c_str());
    return report;
}

#define EXPECT_AS_STRTOD(text) EXPECT_EQ(mismatch(text), "") << '"' << (text) << '"'

TEST(Decimal, ReadsAsStrtod)
{
    // A table: one group of cases a line or two.
    // clang-format off
    const char* const cases[] = {
        // forms and where they stop
        "3.3", "  \t\n\v\f\r3.3", "+.5", "-0", "-0.0e7", "5.", ".", "-", "+", "", " ", "- 5", "1e", "1e+", "1E-",
        "1.5e-3x", "12abc", "1..2", "1.2.3", "1e5.5", "00000123.4500000", ".000001", "0.", "e5", "1 000", "+-1",
        "1,5", "3.3V",
        // words
        "inf", "-Inf", "INFINITY", "infinit", "infinite", "infinityx", "in", "nan", "-NaN", "nAn(123abc_Z)", "nan(",
        "nan()", "nan(1 2)", "nan(-)", "nanx", "+nan(x)y",
        // the limits of double
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "2e308", "1e309", "-1e400",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062327e-324",
        "2.4703282292062328e-324", "2.47e-324", "1e-324", "1e-400", "0e999999999", "1e99999999999999999999",
        "1e-99999999999999999999", "0.0000000000000000000000000000001e31",
        // exactly representable and fast-path boundaries
        "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995", "1e22", "1e23", "1e-22",
        "1e-23", "123456789012345678901234567890", "0.1", "0.3", "4.85", "24", "3.29",
    };
    // clang-format on
    for (const char* text : cases) {
        EXPECT_AS_STRTOD(text);
    }
}

TEST(Decimal, HexadecimalIsNotRead)
{
    const struct {
        const char* text;
        double value;
        ptrdiff_t end;
    } cases[] = {{"0x3", 0, 1}, {"-0X1p4", -0.0, 2}, {"  0x", 0, 3}};
    for (const auto& c : cases) {
        const char* end = nullptr;
        const double value = zg::decimal_to_double(c.text, &end);
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(c.value)) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
}

// The exact midpoints between adjacent doubles (normal and subnormal, as long
// doubles hold them exactly), the midpoints nudged by one unit of their last
// digit, and long digit strings that only the tail decides.
TEST(Decimal, RoundsHardCasesAsStrtod)
{
    std::mt19937_64 random(16);
    char text[1200];
    for (int i = 0; i < 3000; i++) {
        double x = std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFF);
        if (i % 4 == 0) {
            x = std::bit_cast<double>(random() & 0x000FFFFFFFFFFFFF);  // subnormal
        }
        const long double midpoint = (static_cast<long double>(x) + std::nextafter(x, HUGE_VAL)) / 2;
        const int length = std::snprintf(text, sizeof text, "%.1100Le", midpoint);
        std::string exact(text, static_cast<size_t>(length));
        const size_t e = exact.find('e');
        std::string mantissa = exact.substr(0, e);
        while (mantissa.back() == '0') {
            mantissa.pop_back();
        }
        const std::string exponent = exact.substr(e);
        EXPECT_AS_STRTOD(mantissa + exponent);
        EXPECT_AS_STRTOD(mantissa + "000000001" + exponent);
        std::string below = mantissa;
        if (below.back() != '.') {
            below.back() = static_cast<char>(below.back() - 1);
            EXPECT_AS_STRTOD(below + "999999999999" + exponent);
        }
    }
    const std::string ones(900, '1');
    EXPECT_AS_STRTOD("0." + ones);
    EXPECT_AS_STRTOD(ones + "e-900");
    EXPECT_AS_STRTOD("1" + std::string(800, '0') + "1e-1108");
    EXPECT_AS_STRTOD("9007199254740993" + std::string(790, '0'));
    EXPECT_AS_STRTOD("9007199254740993" + std::string(790, '0') + "1");
    EXPECT_AS_STRTOD("0." + std::string(1000, '0') + "1e1000");
}

// Random text shaped like numbers: blanks, signs, digits around a point,
// exponents of every size, and stray characters.
TEST(Decimal, RandomSampleReadsAsStrtod)
{
    std::mt19937_64 random(1602);
    const auto pick = [&](uint64_t n) { return static_cast<int>(random() % n); };
    const char* const strays[] = {"", "", "", "x", "e", "e+", ".", "..", " 1", "V", "E-", "-", "0x1"};
    for (int i = 0; i < 100000; i++) {
        std::string text(static_cast<size_t>(pick(3)), ' ');
        text += std::string("+- ").substr(static_cast<size_t>(pick(3)), 1);
        const int integer_digits = pick(8) == 0 ? pick(40) : pick(6);
        for (int d = 0; d < integer_digits; d++) {
            text += static_cast<char>('0' + pick(10));
        }
        if (pick(2) == 0) {
            text += '.';
            const int fraction_digits = pick(8) == 0 ? pick(40) : pick(6);
            for (int d = 0; d < fraction_digits; d++) {
                text += static_cast<char>('0' + pick(10));
            }
        }
        if (pick(2) == 0) {
            text += "eE"[pick(2)];
            text += std::string("+-").substr(static_cast<size_t>(pick(3)), 1);
            text += std::to_string(pick(4) == 0 ? pick(100000) : pick(400));
        }
        text += strays[pick(sizeof strays / sizeof strays[0])];
        if (text.find("0x") == std::string::npos && text.find("0X") == std::string::npos) {
            EXPECT_AS_STRTOD(text);
        }
    }
}

// Every power of ten the float printer can ask for, as strtod reads it. Over
// the 8-bit exponents the printer was built on they are the host's pow too,
// but for 10^23: 5^23 needs 54 bits, so it is a tie, which pow rounds up.
TEST(Decimal, PowersOfTen)
{
    for (int32_t e = -400; e <= 400; e++) {
        const double power = zg::decimal_power_of_ten(e);
        const std::string text = "1e" + std::to_string(e);
        EXPECT_EQ(std::bit_cast<uint64_t>(power), std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr))) << e;
        if (e >= -128 && e <= 127 && e != 23) {
            EXPECT_EQ(std::bit_cast<uint64_t>(power), std::bit_cast<uint64_t>(std::pow(10.0, e))) << e;
        }
    }
    EXPECT_EQ(zg::decimal_power_of_ten(INT32_MAX), HUGE_VAL);
    EXPECT_EQ(zg::decimal_power_of_ten(INT32_MIN), 0.0);
}

}  // namespace
