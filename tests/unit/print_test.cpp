// The formatter, through snprintf and vsnprintf into buffers, and
// through printf into a console capture (print_putc).
#include "lib/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Formats into a generous buffer and returns the text; the result of snprintf
// must be its length.
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char buffer[256];
    // The returned length is that of the full text even when it is cut, so a result too long for
    // the buffer fails the check below.
    const size_t length = zg::snprintf(buffer, sizeof buffer, fmt, args...);
    EXPECT_EQ(length, std::string(buffer).size()) << "format " << fmt;
    return buffer;
}

// The console seen through print_putc: putc's rule of a carriage return
// before a line feed that does not follow one.
std::string console;
// Kept between calls, so a carriage return that ends one printf still counts for a line feed that
// starts the next.
char console_last = 0;

// Returns the number of characters sent, including an inserted carriage return. printf adds these
// up, so "a\nb" counts 1 + 2 + 1 = 4.
size_t console_putc(char c)
{
    size_t sent = 1;
    if (c == '\n' && console_last != '\r') {
        console += '\r';
        sent = 2;
    }
    console += c;
    console_last = c;
    return sent;
}

// Supplies the va_list that vsnprintf needs. The target and size are passed by address because the
// call moves them forward, which the tests then inspect.
size_t call_vsnprintf(char** str, size_t* size, const char* fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    const size_t length = zg::vsnprintf(str, size, fmt, va);
    va_end(va);
    return length;
}

// Swaps the global output hook for the capture above and puts the old one back after each test.
// The captured text and the last character are reset too, or a trailing '\r' from one test would
// change the next.
class PrintConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = zg::print_putc;
        zg::print_putc = console_putc;
        console.clear();
        console_last = 0;
    }
    void TearDown() override { zg::print_putc = saved_; }

private:
    zg::print_putc_t saved_ = nullptr;
};

}  // namespace

TEST(Print, OrdinaryText)
{
    EXPECT_EQ(format("hello, world"), "hello, world");
    EXPECT_EQ(zg::print_error, 0);
    EXPECT_EQ(format(""), "");
}

TEST(Print, Characters)
{
    EXPECT_EQ(format("%c%c", 'a', 'Z'), "aZ");
    char buffer[8];
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "<%c>", 0), 2u);  // a NUL character counts 0
    EXPECT_STREQ(buffer, "<>");
    EXPECT_EQ(format("%+c", 'x'), "x");      // the sign flag is ignored
    EXPECT_EQ(format("%c", 0x1ff), "\xff");  // used as an 8-bit character
}

TEST(Print, Strings)
{
    EXPECT_EQ(format("%s|%s", "abc", ""), "abc|");
    EXPECT_EQ(format("%+s", "x"), "x");
    // A null string prints as an empty one.
    EXPECT_EQ(format("[%s]", static_cast<const char*>(nullptr)), "[]");
}

TEST(Print, SignedDecimal)
{
    EXPECT_EQ(format("%d", int32_t{0}), "0");
    EXPECT_EQ(format("%d", int32_t{-5}), "-5");
    EXPECT_EQ(format("%+d", int32_t{7}), "+7");
    EXPECT_EQ(format("%+d", int32_t{0}), "+0");
    EXPECT_EQ(format("%+d", int32_t{-7}), "-7");
    // The padding number counts digits and leaves out the sign, so -5 with 03 takes four
    // characters.
    EXPECT_EQ(format("%03d", int32_t{-5}), "-005");
    EXPECT_EQ(format("%03d", int32_t{12345}), "12345");
    // The magnitude 2147483648 does not fit in int32_t, so negating the value in its own type
    // would overflow.
    EXPECT_EQ(format("%d", std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(format("%d", std::numeric_limits<int32_t>::max()), "2147483647");
    EXPECT_EQ(format("%D", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(format("%D", std::numeric_limits<int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(format("%+05D", int64_t{42}), "+00042");
}

TEST(Print, UnsignedDecimal)
{
    EXPECT_EQ(format("%u", uint32_t{0}), "0");
    EXPECT_EQ(format("%u", std::numeric_limits<uint32_t>::max()), "4294967295");
    EXPECT_EQ(format("%+u", uint32_t{0}), "+0");
    EXPECT_EQ(format("%+05u", uint32_t{42}), "+00042");
    // A '0' with no number after it asks for no padding.
    EXPECT_EQ(format("%0u", uint32_t{42}), "42");
    EXPECT_EQ(format("%010u", uint32_t{42}), "0000000042");
    EXPECT_EQ(format("%U", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(format("%U", uint64_t{1} << 40), "1099511627776");
}

// The 64-bit digits come from 32-bit divisions: every width of value, and
// the values next to the word boundaries, as the standard library prints them.
TEST(Print, UnsignedDecimal64AgreesWithTheStandardLibrary)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(64);
    for (int i = 0; i < 20000; i++) {
        // The shift runs through 0 to 63, so the values range from full 64-bit numbers down to a
        // single bit.
        const uint64_t value = random() >> (i % 64);
        // Besides the value itself, the low word is tried as all zeros and as all ones, the two
        // ends of its range.
        for (const uint64_t u : {value, (value >> 32) << 32, value | 0xFFFFFFFF}) {
            EXPECT_EQ(format("%U", u), std::to_string(u));
        }
    }
}

TEST(Print, Hexadecimal)
{
    EXPECT_EQ(format("%02x", uint32_t{0x5}), "05");
    // Hexadecimal digits come in whole bytes, so an odd count gains a leading zero: 0x123 prints
    // as 0123, and zero as 00. Padding can only add to that.
    EXPECT_EQ(format("%x", uint32_t{5}), "05");
    EXPECT_EQ(format("%x", uint32_t{0}), "00");
    EXPECT_EQ(format("%x", uint32_t{0x123}), "0123");
    EXPECT_EQ(format("%x", uint32_t{1} << 16), "010000");
    EXPECT_EQ(format("%08x", uint32_t{1} << 16), "00010000");
    EXPECT_EQ(format("%x", uint32_t{0xdeadbeef}), "deadbeef");
    EXPECT_EQ(format("%+x", uint32_t{0xab}), "0xab");
    // The 0x prefix is not counted in the padding: four digits follow it.
    EXPECT_EQ(format("%+04x", uint32_t{0xab}), "0x00ab");
    EXPECT_EQ(format("%h", uint32_t{0xab}), "AB");
    EXPECT_EQ(format("%+h", uint32_t{0xc0ffee}), "0xC0FFEE");
}

TEST(Print, Hexadecimal64)
{
    EXPECT_EQ(format("%016X", uint64_t{0xABCD}), "000000000000abcd");  // X is lower case
    EXPECT_EQ(format("%X", uint64_t{0xff}), "ff");
    // Each of these is the smallest value that needs one more byte, from five bytes up to eight.
    EXPECT_EQ(format("%X", uint64_t{1} << 32), "0100000000");
    EXPECT_EQ(format("%X", uint64_t{1} << 40), "010000000000");
    EXPECT_EQ(format("%X", uint64_t{1} << 48), "01000000000000");
    EXPECT_EQ(format("%X", uint64_t{1} << 56), "0100000000000000");
    EXPECT_EQ(format("%H", uint64_t{0xabcdef0123456789}), "ABCDEF0123456789");
    EXPECT_EQ(format("0x%016X", uint64_t{0x28ff4c6a50160338}), "0x28ff4c6a50160338");
    EXPECT_EQ(format("CRC=0x%02X", uint64_t{0x38}), "CRC=0x38");
}

// Unlike hexadecimal, binary is not filled up to whole bytes: 6 prints as 110 and zero as a single
// 0.
TEST(Print, Bits)
{
    EXPECT_EQ(format("%08b", uint32_t{5}), "00000101");
    EXPECT_EQ(format("%+b", uint32_t{0}), "0b0");
    EXPECT_EQ(format("%b", uint32_t{0}), "0");
    EXPECT_EQ(format("%b", uint32_t{6}), "110");
    EXPECT_EQ(format("0b%09b\n", uint32_t{0x155}), "0b101010101\n");
    EXPECT_EQ(format("%b", std::numeric_limits<uint32_t>::max()), std::string(32, '1'));
    EXPECT_EQ(format("%B", std::numeric_limits<uint64_t>::max()), std::string(64, '1'));
    EXPECT_EQ(format("%B", uint64_t{1} << 40), "1" + std::string(40, '0'));
}

// The floating-point examples the formatter is known by.
TEST(Print, FloatExamples)
{
    // Digits are cut, not rounded. The double nearest 3.3 lies slightly below it, hence 3.29. The
    // scaling arithmetic also has a say: the double for 0.3 is slightly low as well, yet prints
    // 0.30. These texts are exact, so a change in the order of the floating-point steps can break
    // them.
    EXPECT_EQ(format("%.2f", 3.3), "3.29");
    EXPECT_EQ(format("%.2f", 4.8), "4.79");
    EXPECT_EQ(format("%.2f", 0.3), "0.30");
    EXPECT_EQ(format("%.2f", 12.5), "12.50");
    EXPECT_EQ(format("%.2f", 24.0), "24.00");
    EXPECT_EQ(format("%.2f", -1.5), "-1.50");
    EXPECT_EQ(format("%.2f", 5000.0), "5.00E3");
    EXPECT_EQ(format("%.2f", 1234.5678), "1.23E3");
    // Below 0.1 the printed number stays under 1 and the exponent makes up the rest: 0.05 is
    // 0.50E-1.
    EXPECT_EQ(format("%.2f", 0.05), "0.50E-1");
    EXPECT_EQ(format("%.2f", 0.001234), "0.12E-2");
    EXPECT_EQ(format("%.2f", 0.0), "0.00");
    // Padding applies to the integer part and can shift the exponent: here 5 becomes 00.50 times
    // 10.
    EXPECT_EQ(format("%02.2f", 5.0), "00.50E1");
}

TEST(Print, FloatPrecisionAndSign)
{
    EXPECT_EQ(format("%f", 3.3), "3.29");  // precision 2 when absent
    EXPECT_EQ(format("%.0f", 3.3), "3");
    // A point with no digits after it means precision 0, while no point at all means 2. With
    // precision 0 the decimal point is not printed either.
    EXPECT_EQ(format("%.f", 3.3), "3");
    EXPECT_EQ(format("%.4f", 1.5), "1.5000");
    EXPECT_EQ(format("%+f", 1.5), "+1.50");
    EXPECT_EQ(format("%+f", -1.5), "-1.50");
    // 999 and 1000 stand on the two sides of the upper switch to exponent form; 0.1 and 0.09 do
    // the same for the lower one.
    EXPECT_EQ(format("%f", 999.0), "999.00");
    EXPECT_EQ(format("%f", 1000.0), "1.00E3");
    EXPECT_EQ(format("%f", 1e6), "1.00E6");
    EXPECT_EQ(format("%f", 1.0), "1.00");
    EXPECT_EQ(format("%f", 0.1), "0.10");
    EXPECT_EQ(format("%f", 0.09), "0.90E-1");
}

TEST(Print, FloatSpecialValues)
{
    EXPECT_EQ(format("%f", std::nan("")), "NaN");
    // NaN ignores sign flag, padding and precision, whereas infinity does take the sign.
    EXPECT_EQ(format("%+05.3f", std::nan("")), "NaN");
    EXPECT_EQ(format("%f", HUGE_VAL), "inf");
    EXPECT_EQ(format("%+f", HUGE_VAL), "+inf");
    EXPECT_EQ(format("%f", -HUGE_VAL), "-inf");
    EXPECT_EQ(format("%+f", 0.0), "+0.00");
    EXPECT_EQ(format("%f", -0.0), "0.00");  // negative zero prints without '-'
    EXPECT_EQ(format("%03.1f", 0.0), "000.0");
    EXPECT_EQ(format("%.0f", 0.0), "0");
    const double subnormal = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(format("%f", subnormal), "0.00");
    // A tiny negative value keeps its '-' although all its printed digits are zero; only a true
    // negative zero loses it.
    EXPECT_EQ(format("%f", -subnormal), "-0.00");
}

// Magnitudes beyond 10^+-125 print with their full exponent; an integer
// part beyond 64 bits (a padding of 20 digits or more) prints as "ovf".
TEST(Print, FloatBeyondTheUsualRange)
{
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"%.2f", 1e308, "100.00E306"},    {"%.2f", std::numeric_limits<double>::max(), "179.76E306"},
        {"%.2f", -1e130, "-10.00E129"},   {"%.2f", 9.99e125, "999.00E123"},
        {"%.2f", 1e126, "1.00E126"},      {"%.2f", 1e-128, "0.10E-127"},
        {"%.2f", 1e-300, "0.10E-299"},    {"%.2f", std::numeric_limits<double>::min(), "0.22E-307"},
        {"%02.2f", 1e-200, "10.00E-201"}, {"%019.0f", 5.0, "0050000000000000000E-16"},
        {"%022.2f", 5.0, "ovf"},          {"%+025.2f", -5.0, "-ovf"},
        {"%+0200f", 3.0, "+ovf"},         {"%04294967295f", 3.0, "ovf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.format, c.value), c.text) << c.format << " of " << c.value;
    }
}

TEST(Print, ArgumentsAreTakenInOrderWithTheirWidths)
{
    // Capital U and X take 64-bit arguments, the small letters 32-bit ones. Reading one with the
    // wrong width could spoil every argument after it, so wide and narrow ones alternate here.
    EXPECT_EQ(
        format("%U %u %f %d %X %s %c", uint64_t{1} << 33, uint32_t{7}, 2.5, int32_t{-3}, uint64_t{0x1234}, "s", 'c'),
        "8589934592 7 2.50 -3 1234 s c");
}

TEST(Print, IncompleteConversion)
{
    // Each format ends before its conversion letter, after a different part of the specification.
    // The text before the '%' is kept and terminated, and nothing of the unfinished part is
    // printed.
    for (const char* fmt : {"ab%", "ab%+", "ab%0", "ab%05", "ab%.", "ab%.3", "ab%+012.3"}) {
        char buffer[16];
        EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, fmt), 2u) << fmt;
        EXPECT_STREQ(buffer, "ab") << fmt;
        EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_INCOMPLETE) << fmt;
    }
}

TEST(Print, UnsupportedConversion)
{
    // An unknown letter is printed as ordinary text without its '%', and formatting goes on after
    // it.
    EXPECT_EQ(format("%y"), "y");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    EXPECT_EQ(format("%y%d", int32_t{5}), "y5");  // no argument consumed
    // "%%" takes the same path: the second '%' is printed as an unknown letter, so the text is
    // right but the error is still set.
    EXPECT_EQ(format("100%%"), "100%");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    EXPECT_EQ(format("%2u", uint32_t{9}), "2u");  // no width without '0'
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    EXPECT_EQ(format("%ld", 1L), "ld");  // no length modifiers
    EXPECT_EQ(format("% d", int32_t{1}), " d");
}

TEST(Print, PaddingOrPrecisionBeyond32Bits)
{
    char buffer[16];
    // 4294967296 is 2^32, one too many. Formatting stops at once, so "CD" is never reached,
    // whereas an unknown letter lets the rest through.
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "ab%04294967296uCD", uint32_t{1}), 2u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "ab%.99999999999fCD", 1.0), 2u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "ab%+0.99999999999fCD", 1.0), 2u);
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_UNSUPPORTED);
    // 2^32 - 1 still fits in 32 bits.
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "%.0004294967295s", "ok"), 2u);
    EXPECT_STREQ(buffer, "ok");
    EXPECT_EQ(zg::print_error, 0);
}

TEST(Print, Truncation)
{
    char buffer[20];
    // Filling the buffer first proves that the NUL at the cut is written by snprintf and was not
    // there already.
    std::memset(buffer, 'z', sizeof buffer);
    // The result is the full 25 characters, while the buffer takes 19 and the NUL.
    EXPECT_EQ(zg::snprintf(buffer, sizeof buffer, "%s", "abcdefghijklmnopqrstuvwxy"), 25u);
    EXPECT_STREQ(buffer, "abcdefghijklmnopqrs");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_TRUNCATED);

    // An exact fit is no truncation.
    EXPECT_EQ(zg::snprintf(buffer, 4, "abc"), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(zg::print_error, 0);
    EXPECT_EQ(zg::snprintf(buffer, 3, "abc"), 3u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_TRUNCATED);

    // Size 1: only the NUL. Size 0: nothing is written at all.
    buffer[0] = 'z';
    EXPECT_EQ(zg::snprintf(buffer, 1, "abc"), 3u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_TRUNCATED);
    buffer[0] = 'z';
    // Even an empty text needs one byte for its NUL, so size 0 is reported as truncation.
    EXPECT_EQ(zg::snprintf(buffer, 0, ""), 0u);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_TRUNCATED);
    buffer[0] = 'z';
    EXPECT_EQ(zg::snprintf(buffer, 1, ""), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(zg::print_error, 0);

    // Truncation after an early stop still terminates the buffer.
    EXPECT_EQ(zg::snprintf(buffer, 3, "abcd%"), 4u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_TRUNCATED | zg::PRINT_ERROR_INCOMPLETE);
}

TEST(Print, ErrorsAreClearedByEachCall)
{
    format("%y");
    ASSERT_NE(zg::print_error, 0);
    format("fine");
    EXPECT_EQ(zg::print_error, 0);
}

TEST(Print, VsnprintfAdvancesTheTargetAndKeepsTheErrors)
{
    char buffer[16];
    char* str = buffer;
    size_t size = sizeof buffer;
    // An arbitrary earlier error, which must still be there after the call. This lets a caller
    // collect errors over several appends.
    zg::print_error = 0x80;
    EXPECT_EQ(call_vsnprintf(&str, &size, "%u-%s", uint32_t{12}, "ab"), 5u);
    EXPECT_STREQ(buffer, "12-ab");
    EXPECT_EQ(str, buffer + 5);  // on the NUL, not past it
    // The size left also excludes the byte taken by the NUL: 16 - 5 - 1 = 10.
    EXPECT_EQ(size, sizeof buffer - 6);
    EXPECT_EQ(zg::print_error, 0x80);  // vsnprintf does not clear

    // Appending from where the last call stopped.
    EXPECT_EQ(call_vsnprintf(&str, &size, "%c", 'c'), 1u);
    EXPECT_STREQ(buffer, "12-abc");
    // Nothing in vsnprintf resets this global, so the mark is removed here before other tests run.
    zg::print_error = 0;
}

TEST_F(PrintConsole, PrintfGoesToTheConsoleAndCountsInsertedCarriageReturns)
{
    EXPECT_EQ(zg::printf("a\nb"), 4u);
    EXPECT_EQ(console, "a\r\nb");
    // Pretends that the last character sent was a carriage return, so the line feed below gets
    // none and the count is 2.
    console_last = '\r';
    EXPECT_EQ(zg::printf("\nb"), 2u);
    EXPECT_EQ(zg::printf("%u%s", uint32_t{42}, "!"), 3u);
    EXPECT_EQ(console, "a\r\nb\nb42!");
    EXPECT_EQ(zg::print_error, 0);
}

TEST_F(PrintConsole, PrintfReportsErrors)
{
    EXPECT_EQ(zg::printf("ab%"), 2u);
    EXPECT_EQ(zg::print_error, zg::PRINT_ERROR_INCOMPLETE);
    EXPECT_EQ(console, "ab");
}

TEST_F(PrintConsole, AnAbsentBufferIsTheConsole)
{
    // The console is chosen when the target is null, when its address is null, or when the size is
    // missing. A size that was passed stays at 10, as the console has no limit to count down.
    char* no_buffer = nullptr;
    size_t size = 10;
    EXPECT_EQ(call_vsnprintf(&no_buffer, &size, "x%d", int32_t{1}), 2u);
    EXPECT_EQ(call_vsnprintf(nullptr, nullptr, "y"), 1u);
    char buffer[4];
    char* str = buffer;
    EXPECT_EQ(call_vsnprintf(&str, nullptr, "z"), 1u);
    EXPECT_EQ(console, "x1yz");
    EXPECT_EQ(size, 10u);
}
