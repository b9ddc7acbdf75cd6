// Script lines of zapgoblin-sim: durations, byte escapes, and the text of
// \{send} and \{paste} steps.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/world/script.h"

namespace {

using host::ScriptStep;

TEST(ScriptDuration, WholeNumbersWithAUnitAndNothingThatOverflows)
{
    EXPECT_EQ(host::parse_duration("500ms"), sim::milliseconds(500));
    EXPECT_EQ(host::parse_duration("10us"), sim::microseconds(10));
    EXPECT_EQ(host::parse_duration("0s"), 0u);
    // The longest duration is accepted exactly; one second more is refused below.
    EXPECT_EQ(host::parse_duration("1000000000s"), host::kLongestDuration);
    // Signs, spaces, fractions, exponents and a missing number or unit are all refused.
    // 18446744073709551617 is 2^64 + 1, which would wrap round to 1 microsecond if overflow went
    // unnoticed.
    for (const char* bad : {"-1s", "+1s", " 1s", "1.5s", "1e3s", "s", "5", "5 s", "1000000001s",
                            "18446744073709551617us", "99999999999999999999999999s"}) {
        EXPECT_THROW(host::parse_duration(bad), std::runtime_error) << bad;
    }
}

TEST(ScriptLine, SendAndPasteTakeTheSameByteEscapesAsTheLine)
{
    const auto steps = host::parse_script_line(R"(a\x41\^C\{send x\r\x7d}\{paste p\\q\n}\{paste/5ms ab\e})");
    // The size check is fatal because the steps are indexed afterwards.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].kind, ScriptStep::Kind::Type);
    EXPECT_EQ(steps[0].bytes, "aA\x03");
    EXPECT_EQ(steps[1].kind, ScriptStep::Kind::Send);
    // The brace written as \x7d is data and does not close the step.
    EXPECT_EQ(steps[1].bytes, "x\r}");
    EXPECT_EQ(steps[2].kind, ScriptStep::Kind::Paste);
    EXPECT_EQ(steps[2].bytes, "p\\q\n");
    EXPECT_EQ(steps[2].wait, 0u) << "at line rate";
    EXPECT_EQ(steps[3].kind, ScriptStep::Kind::Paste);
    EXPECT_EQ(steps[3].bytes, "ab\x1b");
    EXPECT_EQ(steps[3].wait, sim::milliseconds(5));
    // The line itself does not spell this step; the parser adds it at the end.
    EXPECT_EQ(steps[4].bytes, "\r") << "Enter";

    // Among these are an unknown escape, a backslash before the closing brace, a pace without a
    // unit and a \x with one digit.
    for (const char* bad : {R"(\{send \q})", R"(\{paste a\})", R"(\{paste/5 ab})", R"(\{paste/5ms})", R"(\{wait -1s})",
                            R"(\{send \x4})"}) {
        EXPECT_THROW(host::parse_script_line(bad), std::runtime_error) << bad;
    }
}

}  // namespace
