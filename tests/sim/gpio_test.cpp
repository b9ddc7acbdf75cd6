// GPIO and AFIO models: pin configuration as the board sees it, output and
// input levels with pulls, the set/reset registers, the lock sequence and
// the remap register.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/error.h"
#include "sim/chip/gpio.h"

namespace sim {
namespace {

// Drives the GPIO port model and the AFIO model through their registers alone, with no net or
// scheduler attached. The fixture owns one port and logs the pins it reports through on_change.
// Tests configure pins and write ODR, BSRR or BRR, play the net with set_input and a peripheral
// with set_alternate_output, then compare the registers with what drive(), pull() and config()
// show the outside. The log grows until cleared, so a test interested in one step empties it
// first.
constexpr uint32_t kCrl = 0x00, kCrh = 0x04, kIdr = 0x08, kOdr = 0x0c, kBsrr = 0x10, kBrr = 0x14, kLckr = 0x18;
constexpr uint32_t kLckk = 1u << 16;

class GpioTest : public ::testing::Test {
protected:
    GpioTest() : gpio('A', 0x40010800)
    {
        // Installed in the constructor body, when changed is already built although it is declared
        // after gpio.
        gpio.on_change = [this](unsigned pin) { changed.push_back(pin); };
    }

    uint32_t read(uint32_t offset) { return gpio.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { gpio.write(offset, value, 4); }
    // Sets the 4 configuration bits (CNF << 2 | MODE) of one pin.
    void configure(unsigned pin, uint32_t bits)
    {
        // Each pin has four bits, eight pins to a register: pin 9 is in CRH at shift 4, so its
        // mask is 0xf0. The read-modify-write leaves the other seven pins alone; bits must fit in
        // four bits, as it is not masked.
        const uint32_t offset = pin < 8 ? kCrl : kCrh;
        const unsigned shift = 4 * (pin % 8);
        write(offset, (read(offset) & ~(0xfu << shift)) | bits << shift);
    }

    Gpio gpio;
    std::vector<unsigned> changed;
};

TEST_F(GpioTest, ResetState)
{
    EXPECT_EQ(gpio.name(), "GPIOA");
    EXPECT_EQ(read(kCrl), 0x44444444u);
    EXPECT_EQ(read(kCrh), 0x44444444u);
    EXPECT_EQ(read(kOdr), 0u);
    EXPECT_EQ(read(kIdr), 0u);
    EXPECT_EQ(gpio.config(15).function, PinFunction::FloatingInput);
}

TEST_F(GpioTest, ConfigurationBitsDecode)
{
    struct Case {
        uint32_t bits;  // CNF << 2 | MODE
        bool odr;
        PinFunction function;
        unsigned speed;
        PinDrive drive;
        PinPull pull;
    };
    // MODE is the low two bits: 0 is input, 1 is 10 MHz, 2 is 2 MHz and 3 is 50 MHz. So 0x7 is CNF
    // 01 with MODE 11, an open-drain output at 50 MHz. The two 0x8 rows differ only in ODR, which
    // picks the pull direction.
    const Case cases[] = {
        {0x0, false, PinFunction::AnalogInput, 0, PinDrive::None, PinPull::None},
        {0x4, true, PinFunction::FloatingInput, 0, PinDrive::None, PinPull::None},
        {0x8, true, PinFunction::PullUpInput, 0, PinDrive::None, PinPull::Up},
        {0x8, false, PinFunction::PullDownInput, 0, PinDrive::None, PinPull::Down},
        {0x1, true, PinFunction::PushPullOutput, 10, PinDrive::High, PinPull::None},
        {0x2, false, PinFunction::PushPullOutput, 2, PinDrive::Low, PinPull::None},
        {0x7, true, PinFunction::OpenDrainOutput, 50, PinDrive::None, PinPull::None},
        {0x7, false, PinFunction::OpenDrainOutput, 50, PinDrive::Low, PinPull::None},
        // An alternate output follows its peripheral: none has said anything yet.
        {0xa, true, PinFunction::AlternatePushPull, 2, PinDrive::None, PinPull::None},
        {0xf, false, PinFunction::AlternateOpenDrain, 50, PinDrive::None, PinPull::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " odr " << c.odr);
        configure(9, c.bits);
        // ODR carries over from the previous case, so each case sets or clears its bit explicitly.
        write(c.odr ? kBsrr : kBrr, 1u << 9);
        const PinConfig config = gpio.config(9);
        EXPECT_EQ(config.function, c.function);
        EXPECT_EQ(config.speed_mhz, c.speed);
        EXPECT_EQ(gpio.drive(9), c.drive);
        EXPECT_EQ(gpio.pull(9), c.pull);
    }
    EXPECT_THROW(configure(9, 0xc), Error) << "input mode with CNF = 11 is reserved";
}

TEST_F(GpioTest, SetAndResetRegisters)
{
    write(kOdr, 0xffff00f0);
    EXPECT_EQ(read(kOdr), 0x00f0u);
    write(kBsrr, 0x00100001);  // set 0, reset 4
    EXPECT_EQ(read(kOdr), 0x00e1u);
    write(kBsrr, 0x00020002);  // both for pin 1: set wins
    EXPECT_EQ(read(kOdr), 0x00e3u);
    write(kBrr, 0xffff0020);  // upper half ignored
    EXPECT_EQ(read(kOdr), 0x00c3u);
    // Offset 0x12 is the reset half, where bit 7 means pin 7: 0xc3 loses 0x80 and becomes 0x43.
    gpio.write(kBsrr + 2, 0x0080, 2);  // a halfword write of the reset half
    EXPECT_EQ(read(kOdr), 0x0043u);
    EXPECT_EQ(read(kBsrr), 0u) << "write-only";
}

TEST_F(GpioTest, InputLevels)
{
    configure(0, 0x8);  // pull-down (ODR 0)
    configure(1, 0x8);
    write(kBsrr, 1u << 1);  // pull-up
    configure(2, 0x4);      // floating
    configure(3, 0x0);      // analog
    configure(4, 0x2);      // push-pull output
    write(kBsrr, 1u << 4);
    configure(5, 0x6);  // open-drain output, released
    write(kBsrr, 1u << 5);
    // 0x12 is pin 1, pulled up, and pin 4, driving high. The floating, analog and released
    // open-drain pins read 0 while no net level is given.
    EXPECT_EQ(read(kIdr) & 0x3f, 0x12u) << "pulls and the own drive; nothing else decides";

    for (unsigned pin = 0; pin < 6; ++pin) {
        gpio.set_input(pin, true);
    }
    EXPECT_EQ(read(kIdr) & 0x3f, 0x37u) << "the net decides; an analog pin reads 0";
    gpio.set_input(1, false);
    gpio.set_input(4, std::nullopt);
    // From 0x37, pin 1 drops because a low net beats its pull-up. Pin 4 stays high: nullopt
    // withdraws the net level and its own drive decides again.
    EXPECT_EQ(read(kIdr) & 0x3f, 0x35u);
}

TEST_F(GpioTest, AlternateOutputFollowsItsPeripheral)
{
    configure(9, 0xa);   // alternate push-pull
    configure(10, 0xe);  // alternate open-drain
    // Drops whatever the two configuration writes logged, so the later comparison covers only the
    // peripheral outputs and the BRR write.
    changed.clear();
    gpio.set_alternate_output(9, true);
    gpio.set_alternate_output(10, true);
    EXPECT_EQ(gpio.drive(9), PinDrive::High);
    EXPECT_EQ(gpio.drive(10), PinDrive::None);
    write(kBrr, 1u << 9);
    EXPECT_EQ(gpio.drive(9), PinDrive::High) << "ODR does not drive an alternate output";
    EXPECT_EQ(changed, (std::vector<unsigned>{9})) << "pin 10 released stays undriven";
    gpio.set_alternate_output(9, sim::AlternateDrive::Port);
    EXPECT_EQ(gpio.drive(9), PinDrive::Low) << "handed back to the port: ODR";
    gpio.set_alternate_output(10, false);
    EXPECT_EQ(gpio.drive(10), PinDrive::Low);
}

TEST_F(GpioTest, ChangeHookNamesOnlyPinsThatChanged)
{
    write(kBsrr, 1u << 5);  // floating input: ODR changes nothing outside
    EXPECT_TRUE(changed.empty());
    write(kCrl, 0x44442444);  // pin 3 push-pull, driving low
    EXPECT_EQ(changed, std::vector<unsigned>{3});
    changed.clear();
    // Pin 4 is still a floating input, so only pin 3 goes from low to high on the outside.
    write(kBsrr, 1u << 3 | 1u << 4);
    EXPECT_EQ(changed, std::vector<unsigned>{3});
    changed.clear();
    configure(12, 0x8);      // pull-down input
    write(kBsrr, 1u << 12);  // now a pull-up
    // A change of pull is reported like a change of drive. The first entry is floating to
    // pull-down, the second pull-down to pull-up; repeats are kept.
    EXPECT_EQ(changed, (std::vector<unsigned>{12, 12}));
}

TEST_F(GpioTest, LockSequenceFreezesTheConfigurationOfLockedPins)
{
    // The key is LCKK written 1, 0, 1 with the same LCK bits each time, then a read of LCKR.
    write(kLckr, kLckk | 0x0003);
    write(kLckr, 0x0003);
    write(kLckr, kLckk | 0x0003);
    EXPECT_EQ(read(kLckr), 0x0003u) << "the read that completes the sequence shows LCKK 0";
    EXPECT_EQ(read(kLckr), kLckk | 0x0003);
    write(kCrl, 0x22222222);
    // The lock works per pin: the low two digits keep their reset value 4 while the other six take
    // the new 2.
    EXPECT_EQ(read(kCrl), 0x22222244u) << "pins 0 and 1 locked";
    write(kLckr, 0);
    EXPECT_EQ(read(kLckr), kLckk | 0x0003) << "until the next reset";
    gpio.reset();
    EXPECT_EQ(read(kLckr), 0u);
    write(kCrl, 0x22222222);
    EXPECT_EQ(read(kCrl), 0x22222222u);
}

TEST_F(GpioTest, BrokenLockSequenceDoesNotLock)
{
    const uint32_t broken[][3] = {
        {kLckk | 0x1, 0x1, 0x1},          // third write without LCKK
        {kLckk | 0x1, 0x3, kLckk | 0x3},  // LCK bits changed halfway
        {0x1, 0x1, kLckk | 0x1},          // does not start with LCKK
    };
    for (const auto& sequence : broken) {
        gpio.reset();
        for (const uint32_t value : sequence) {
            write(kLckr, value);
        }
        // This read would complete a valid sequence, yet would still show LCKK 0, so only the
        // second read can tell whether the lock took.
        read(kLckr);
        EXPECT_FALSE(read(kLckr) & kLckk);
        EXPECT_FALSE(gpio.locked(0));
    }
    write(kLckr, kLckk | 0x1);
    write(kLckr, 0x1);
    write(kLckr, kLckk | 0x1);
    write(kLckr, kLckk | 0x1);  // a write instead of the read
    read(kLckr);
    EXPECT_FALSE(gpio.locked(0));
}

TEST(AfioTest, RemapRegister)
{
    Afio afio;
    int remaps = 0;
    afio.on_remap_change = [&] { ++remaps; };
    afio.write(0x04, 0x02000000 | 0x200 | 0x4, 4);  // SWJ_CFG = 010, TIM2 partial remap 2, USART1 remap
    EXPECT_EQ(afio.read(0x04, 4), 0x204u) << "SWJ_CFG is write-only";
    EXPECT_EQ(afio.swj_cfg(), 2u);
    EXPECT_EQ(afio.tim2_remap(), 2u);
    EXPECT_TRUE(afio.usart1_remap());
    EXPECT_FALSE(afio.usart2_remap());
    // One register write gives one callback, though it changes several fields.
    EXPECT_EQ(remaps, 1);
    // SWJ_CFG is left at 000 because setting all its bits would bring in a different value; what
    // remains tests the reserved bits.
    afio.write(0x04, 0xffffffff & ~0x07000000u, 4);
    EXPECT_EQ(afio.read(0x04, 4), 0x001fffffu) << "bits above 20 are reserved";
    EXPECT_THROW(afio.write(0x04, 0x03000000, 4), Error) << "SWJ_CFG 011 is reserved";
}

TEST(AfioTest, OtherRegisters)
{
    Afio afio;
    afio.write(0x00, 0xfff, 4);
    EXPECT_EQ(afio.read(0x00, 4), 0xffu);
    afio.write(0x0c, 0xffff1234, 4);  // EXTICR2: lines 4..7
    EXPECT_EQ(afio.read(0x0c, 4), 0x1234u);
    EXPECT_EQ(afio.exti_port(5), 3u);
    afio.write(0x1c, 0xffffffff, 4);
    EXPECT_EQ(afio.read(0x1c, 4), 0x7e0u);
    EXPECT_THROW(afio.read(0x18, 4), Error);
    afio.reset();
    EXPECT_EQ(afio.read(0x0c, 4), 0u);
}

}  // namespace
}  // namespace sim
