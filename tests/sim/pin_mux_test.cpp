// Pins several peripherals share: which one drives an alternate-function
// output, what an output without one does, and inputs reaching every listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/stm32f103.h"

namespace sim {
namespace {

constexpr uint32_t kRccApb2enr = 0x18, kRccApb1enr = 0x1c, kCrh = 0x04;
constexpr uint32_t kIopB = 1u << 3, kUsart3 = 1u << 18, kI2c2 = 1u << 22;

class PinMuxTest : public ::testing::Test {
protected:
    PinMuxTest()
    {
        chip.on_warning = [this](const std::string& message) { warnings.push_back(message); };
        clocks(0);
        // USART3's TX stands for a second peripheral on PB10, as it is on the chip.
        usart3_tx = chip.pins.claim_output(chip.usart3, 'B', 10);
    }
    void clocks(uint32_t apb1) { chip.rcc.write(kRccApb1enr, apb1, 4), chip.rcc.write(kRccApb2enr, kIopB, 4); }
    // PB10 as an alternate-function push-pull output (2 MHz), or a floating input.
    void pb10_alternate(bool alternate) { chip.gpio('B').write(kCrh, alternate ? 0x44444a44 : 0x44444444, 4); }
    void pass(Time time) { chip.scheduler.advance(chip.now() + time); }

    Stm32f103 chip;
    PinMux::Claim usart3_tx = 0;
    std::vector<std::string> warnings;
};

TEST_F(PinMuxTest, TheClockedPeripheralDrivesTheSharedPin)
{
    chip.pins.drive(usart3_tx, false);
    pb10_alternate(true);
    clocks(kUsart3);
    EXPECT_EQ(chip.gpio('B').drive(10), PinDrive::Low);  // USART3's level, not I2C2's released line
    clocks(kI2c2);
    EXPECT_EQ(chip.gpio('B').drive(10), PinDrive::High);
    chip.pins.drive(usart3_tx, AlternateDrive::Port);
    clocks(kUsart3);
    EXPECT_EQ(chip.gpio('B').drive(10), PinDrive::Low);  // handed back: ODR is 0
    pass(microseconds(5));
    EXPECT_TRUE(warnings.empty());

    clocks(kUsart3 | kI2c2);  // both: I2C2 claimed first and keeps the pin, with one warning
    clocks(kI2c2);
    clocks(kUsart3 | kI2c2);
    EXPECT_EQ(chip.gpio('B').drive(10), PinDrive::High);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("PB10: I2C2 and USART3 both"), std::string::npos);
}

TEST_F(PinMuxTest, AnOutputWithoutAClockedOwnerDrivesNothingAndWarnsOnce)
{
    pb10_alternate(true);
    EXPECT_EQ(chip.gpio('B').drive(10), PinDrive::None);
    clocks(kI2c2);  // within the grace of a set-up that enables the clock after the pins
    pass(microseconds(5));
    EXPECT_TRUE(warnings.empty());

    clocks(0);
    pass(microseconds(5));
    clocks(kI2c2);
    clocks(0);
    pass(microseconds(5));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("PB10 is an alternate-function output"), std::string::npos);

    // One peripheral on the pin keeps it without its clock: PB11 is I2C2's alone.
    chip.gpio('B').write(kCrh, 0x4444e444, 4);
    pass(microseconds(5));
    EXPECT_EQ(chip.gpio('B').drive(11), PinDrive::None);  // open-drain, released
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(PinMuxTest, EveryListenerHearsAnInput)
{
    unsigned heard = 0;
    chip.pins.listen('B', 10, [&heard] { ++heard; });
    chip.pins.listen('B', 10, [&heard] { heard += 10; });
    chip.gpio('B').set_input(10, true);
    chip.gpio('B').set_input(10, false);
    EXPECT_EQ(heard, 22u);
}

}  // namespace
}  // namespace sim
