// A 1-Wire device on a line the test drives: the presence pulse's timing,
// bytes received from write slots, and each datasheet window of the master's
// slots reported when broken (and not answered), but not before a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/scheduler.h"
#include "sim/world/onewire_ds2401.h"

namespace sim {
namespace {

class OneWireLine : public ::testing::Test {
protected:
    OneWireLine()
    {
        pull_up_ = line.add("pull-up");
        line.set(pull_up_, Source{3.3, 2000});
        master_ = line.add("master");
        device.on_violation = [this](const std::string& message) { violations.push_back(message); };
        line.observe([this](const Net& net) { levels.push_back({scheduler.now(), net.volts() > 1.65}); });
    }
    void wait(double us)
    {
        t_ += microseconds(1) * us;
        scheduler.advance(t_);
    }
    void low(double us)
    {
        line.set(master_, Source{0, 40});
        wait(us);
        line.set(master_, std::nullopt);
    }
    void reset()
    {
        low(490);
        wait(490);
    }
    // A write slot: low for `low_us`, then high for the rest of 64 µs.
    void slot(double low_us, double slot_us = 64)
    {
        low(low_us);
        wait(slot_us - low_us);
    }
    void write_byte(uint8_t byte)
    {
        for (int bit = 0; bit < 8; ++bit) {
            slot((byte >> bit) & 1 ? 6 : 62);
        }
    }

    struct Level {
        Time at;
        bool high;
    };
    Scheduler scheduler;
    Net line{"IO6"};
    OneWireDs2401 device{"ds2401", scheduler, line, 0x123456};
    std::vector<std::string> violations;
    std::vector<Level> levels;

private:
    int pull_up_ = 0;
    int master_ = 0;
    Time t_ = 0;
};

TEST_F(OneWireLine, PresencePulseThirtyMicrosecondsAfterTheResetFor120)
{
    low(490);
    const Time released = scheduler.now();
    levels.clear();
    wait(490);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].at - released, microseconds(30));
    EXPECT_FALSE(levels[0].high);
    EXPECT_EQ(levels[1].at - levels[0].at, microseconds(120));
    EXPECT_EQ(device.resets(), 1u);
    write_byte(0xCC);
    write_byte(0x0F);
    EXPECT_EQ(device.received(), (std::vector<uint8_t>{0xCC, 0x0F}));
    EXPECT_TRUE(violations.empty());
}

TEST_F(OneWireLine, SlotsOutsideTheirWindowsAreReported)
{
    struct Case {
        const char* what;
        double reset_high_us;
        double low_us;
        double slot_us;
        const char* expected;
    };
    const Case cases[] = {
        {"write 1 too long", 490, 20, 64, "slot low for 20.00 µs"},
        {"write 0 too short", 490, 45, 64, "slot low for 45.00 µs"},
        {"write 0 too long", 490, 125, 130, "slot low for 125.00 µs"},
        {"low under 1 µs", 490, 0.5, 64, "slot low for 0.50 µs"},
        {"recovery under 1 µs", 490, 62, 62.5, "recovery of 0.50 µs"},
        {"slot under 60 µs", 490, 6, 40, "slot of 40.00 µs"},
        {"reset high under 480 µs", 400, 6, 64, "line high for 400.00 µs after the reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        violations.clear();
        low(490);
        wait(c.reset_high_us);
        slot(c.low_us, c.slot_us);
        slot(6);
        slot(6);
        ASSERT_EQ(violations.size(), 1u) << "one report, then the line is ignored until a reset";
        EXPECT_NE(violations[0].find(c.expected), std::string::npos) << violations[0];
        wait(600);
    }
}

// Read ROM: the device sends its code; a read slot held low past 15 µs is
// one the master could not sample in time.
TEST_F(OneWireLine, ReadSlotsMustReleaseWithinFifteenMicroseconds)
{
    reset();
    write_byte(0x33);
    uint64_t rom = 0;
    for (int bit = 0; bit < 64; ++bit) {
        low(1);
        wait(12);
        rom |= uint64_t{levels.back().high} << bit;
        wait(51);
    }
    EXPECT_EQ(rom, device.rom());
    EXPECT_TRUE(violations.empty());
    reset();
    write_byte(0x33);
    slot(1);   // bit 0 of family 01h: 1, the device leaves the line to the master
    slot(20);  // bit 1: 0, the device holds it 30 µs and hides the master
    slot(20);  // bit 2: 0
    EXPECT_TRUE(violations.empty());
    for (int bit = 3; bit < 8; ++bit) {
        slot(bit == 3 ? 1 : 40);
    }
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("read slot low for 40.00 µs"), std::string::npos) << violations[0];
}

TEST_F(OneWireLine, ShortPulsesBeforeTheFirstResetAreNotSlots)
{
    for (int i = 0; i < 20; ++i) {
        slot(5, 10);  // I2C clock on a shared net
    }
    EXPECT_TRUE(violations.empty());
    EXPECT_EQ(device.resets(), 0u);
}

}  // namespace
}  // namespace sim
