// The string-to-number conversions with a 32-bit long: values and end pointers.
#include "lib/number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Number, SignedValuesAndEnds)
{
    const struct {
        const char* text;
        int base;
        int32_t value;
        int end;  // index of the character after the digits
    } cases[] = {
        {" \t-42x", 10, -42, 5},
        {"+7", 10, 7, 2},
        {"abc", 10, 0, 0},  // no digit: 0, end at the start
        {"-", 10, 0, 0},
        {"4294967296", 10, INT32_MAX, 10},  // saturated, not the host's 64-bit value
        {"-2147483649", 10, INT32_MIN, 11},
        {"1fFr", 16, 0x1ff, 3},
        {"0x1F", 16, 0x1f, 4},
        {"0x", 16, 0, 1},  // "0" converted, the x left over
        {"0xg", 0, 0, 1},
        {"1ffffffff", 16, INT32_MAX, 9},
        {"0x10", 0, 16, 4},
        {"017", 0, 15, 3},
        {"1012", 2, 5, 3},
        {"0b1", 2, 0, 1},  // no binary prefix in this conversion
        {"zz", 36, 36 * 35 + 35, 2},
        {"12", 1, 0, 0},  // a base outside 0, 2..36
        {"12", 37, 0, 0},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(zg::number_strtol(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end - c.text, c.end) << c.text << " base " << c.base;
    }
}

TEST(Number, UnsignedWrapsNegativeAndSaturatesMagnitude)
{
    const struct {
        const char* text;
        int base;
        uint32_t value;
    } cases[] = {
        {"4294967295", 10, UINT32_MAX},
        {"4294967296", 10, UINT32_MAX},
        {"-1", 10, UINT32_MAX},
        {"-ff", 16, 0xffffff01u},
        {"-4294967296", 10, UINT32_MAX},
        {"ffffffff", 16, UINT32_MAX},
        {"11111111111111111111111111111111", 2, UINT32_MAX},
        {"x", 16, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zg::number_strtoul(c.text, nullptr, c.base), c.value) << c.text;
    }
}

}  // namespace
