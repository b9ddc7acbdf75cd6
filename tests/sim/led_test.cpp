// The LED time line: steady levels, a fast alternation read as both, a slow
// one as separate colours, and reconfiguration glitches left out. Then the
// same through the chip: TIM1's PWM on PA8 over a steady red.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/led.h"
#include "sim/board/zapgoblin_circuit.h"

namespace sim {
namespace {

using enum LedState;

struct Drive {
    Time at;
    LedState level;
};

std::vector<LedChange> timeline(const std::vector<Drive>& drives, Time until)
{
    LedTimeline led;
    for (const Drive& d : drives) {
        led.drive(d.at, d.level);
    }
    return led.changes(until);
}

// A PWM at 1 kHz from `from` to `to`, high first.
std::vector<Drive> pwm(Time from, Time to, std::vector<Drive> before = {})
{
    for (Time t = from; t < to; t += milliseconds(1)) {
        before.push_back({t, Blue});
        before.push_back({t + microseconds(450), Red});
    }
    return before;
}

TEST(LedTimeline, Readings)
{
    const Time ms = milliseconds(1);
    const struct {
        const char* what;
        std::vector<Drive> drives;
        std::vector<LedChange> expected;
    } cases[] = {
        {"a blue pulse", {{10 * ms, Blue}, {110 * ms, Off}}, {{0, Off}, {10 * ms, Blue}, {110 * ms, Off}}},
        {"a short flash stays a flash", {{10 * ms, Red}, {15 * ms, Off}}, {{0, Off}, {10 * ms, Red}, {15 * ms, Off}}},
        {"a glitch while reconfiguring",
         {{10 * ms, Blue}, {50 * ms, Red}, {50 * ms + 100, Off}},
         {{0, Off}, {10 * ms, Blue}, {50 * ms + 100, Off}}},
        {"fast alternation over red",
         pwm(50 * ms, 150 * ms, {{10 * ms, Red}}),
         {{0, Off}, {10 * ms, Red}, {50 * ms, Both}, {149 * ms + microseconds(450), Red}}},
        {"slow alternation",
         {{0, Blue}, {125 * ms, Red}, {250 * ms, Blue}, {375 * ms, Red}},
         {{0, Blue}, {125 * ms, Red}, {250 * ms, Blue}, {375 * ms, Red}}},
    };
    for (const auto& c : cases) {
        const std::vector<LedChange>& expected = c.expected;
        const std::vector<LedChange> got = timeline(c.drives, seconds(1));
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].at, expected[i].at) << c.what << ", entry " << i;
            EXPECT_EQ(got[i].state, expected[i].state) << c.what << ", entry " << i;
        }
    }
}

TEST(LedTimeline, EntriesAreDecidedWithinTheFlickerTime)
{
    LedTimeline led;
    led.drive(0, Red);
    EXPECT_EQ(led.take_new(milliseconds(19)).size(), 1u) << "only the initial off";
    const auto fresh = led.take_new(milliseconds(20));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0], (LedChange{0, Red}));
    EXPECT_TRUE(led.take_new(seconds(5)).empty());
    // When the board stops, the last level counts as lasting.
    led.drive(seconds(6), Blue);
    EXPECT_EQ(led.take_final(seconds(6) + milliseconds(1)), (std::vector<LedChange>{{seconds(6), Blue}}));
    EXPECT_EQ(led.changes(seconds(7)).size(), 1u) << "what was taken is forgotten, but the last";
}

// TIM1 in PWM mode 1 on PA8 (alternate push-pull) while red was steady.
TEST(LedOnTheBoard, PwmOnPa8ReadsBoth)
{
    Stm32f103 chip;
    ZapGoblinCircuit circuit(chip, CircuitOptions());
    chip.rcc.write(0x18, 1u << 2 | 1u << 11, 4);  // GPIOA, TIM1
    Gpio& a = chip.gpio('A');
    a.write(0x04, 0x44444442, 4);  // PA8 push-pull, low: red
    chip.scheduler.advance(milliseconds(50));
    // As the processor does it: the model catches up before each access.
    auto tim1 = [&chip](uint32_t offset, uint32_t value) {
        chip.tim1.advance_to(chip.now());
        chip.tim1.write(offset, value, 4);
    };
    tim1(0x28, 3295);
    tim1(0x2c, 21);
    tim1(0x14, 1);        // UG
    tim1(0x18, 6u << 4);  // PWM mode 1
    tim1(0x34, 10);
    tim1(0x20, 1);         // CC1E
    tim1(0x44, 1u << 15);  // MOE
    tim1(0x00, 1);
    a.write(0x04, 0x4444444a, 4);  // PA8 alternate push-pull
    const Time start = chip.now();
    chip.scheduler.advance(milliseconds(150));
    tim1(0x20, 0);
    a.write(0x04, 0x44444442, 4);  // back to red
    const Time end = chip.now();
    const auto changes = circuit.led().changes(seconds(1));
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], (LedChange{0, Red}));
    EXPECT_EQ(changes[1], (LedChange{start, Both}));
    EXPECT_EQ(changes[2].state, Red);
    EXPECT_NEAR(to_seconds(changes[2].at), to_seconds(end), 0.0011);
}

}  // namespace
}  // namespace sim
