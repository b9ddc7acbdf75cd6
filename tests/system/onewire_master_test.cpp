// The 1-Wire master on TIM5 and PC9 against simulated devices on one line
// with a 2 kΩ pull-up: resets and presence, the slots of a byte as the line
// shows them, the CRC, the ROM search (normal and alarm) and a temperature
// read. Every slot is timed by the devices; a violation fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chip_fixture.h"
#include "global.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "lib/onewire_master.h"
#include "sim/board/net.h"
#include "sim/board/pin_link.h"
#include "sim/world/onewire_ds18b20.h"
#include "sim/world/onewire_ds2401.h"

namespace {

using zg::onewire_master_crc;

// Runs the 1-Wire master against simulated devices that share one line. The fixture connects PC9
// to the line and watches its voltage, storing when each low period began and how long it lasted,
// whoever caused it; slot timing is checked from that list. Devices belong to the fixture and turn
// a timing violation into a test failure. A transaction starts with a reset, goes on with a ROM
// command or a search, and then carries data, so the tests call the driver in that order.
struct Low {
    sim::Time at;
    sim::Time length;
};

class OneWireMaster : public ChipTest {
protected:
    OneWireMaster()
    {
        chip.on_warning = [](const std::string& message) { ADD_FAILURE() << message; };
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        link_ = std::make_unique<sim::PinLink>(chip.gpio('C'), 9, line);
        chip.gpio('C').on_change = [this](unsigned pin) {
            if (pin == 9) {
                link_->update();
            }
        };
        pull_up_ = line.add("pull-up");
        line.set(pull_up_, sim::Source{3.3, 2000});
        line.observe([this](const sim::Net& net) {
            // The threshold is half of the 3.3 V supply.
            const bool high = net.volts() > 1.65;
            if (!high && high_) {
                fell_at_ = chip.now();
            } else if (high && !high_) {
                // A low period is stored when it ends, so one still in progress is not in the
                // list.
                lows.push_back({fell_at_, chip.now() - fell_at_});
            }
            high_ = high;
        });
        // Setup comes last so that the line is already linked, pulled up and observed when the
        // driver first touches the pin.
        zg::onewire_master_setup();
    }
    ~OneWireMaster() override
    {
        // The release runs while the callback is still installed, so its pin changes reach the
        // line. The callback must then go, because the chip, a member of the base class, outlives
        // the link it uses.
        zg::onewire_master_release();
        chip.gpio('C').on_change = nullptr;
    }

    // The returned reference is valid until detach_all or the end of the test.
    template <typename Device, typename... Args>
    Device& attach(Args&&... args)
    {
        auto device = std::make_unique<Device>("device", chip.scheduler, line, std::forward<Args>(args)...);
        device->on_violation = [](const std::string& message) { ADD_FAILURE() << message; };
        // Taken before the move, which leaves the pointer empty.
        Device& ref = *device;
        devices_.push_back(std::move(device));
        return ref;
    }

    void detach_all() { devices_.clear(); }

    // Every code the search lists, with a reset before each pass, until it
    // says it is done (at most `limit` passes).
    std::vector<uint64_t> search(bool alarm, unsigned limit = 20)
    {
        std::vector<uint64_t> codes;
        uint64_t code = 0;
        bool more = true;
        // The limit keeps a search that fails to finish from running forever as it goes on finding
        // codes.
        while (more && codes.size() < limit) {
            if (!zg::onewire_master_reset()) {
                break;
            }
            more = zg::onewire_master_rom_search(&code, alarm);
            // Asked separately from `more`, because the last pass returns false and still delivers
            // a code, while an alarm search nobody answers returns none.
            if (zg::onewire_master_rom_search_found()) {
                codes.push_back(code);
            }
        }
        return codes;
    }

    sim::Net line{"IO6"};
    std::vector<Low> lows;

private:
    std::unique_ptr<sim::PinLink> link_;
    int pull_up_ = 0;
    bool high_ = true;
    sim::Time fell_at_ = 0;
    std::vector<std::unique_ptr<sim::OneWireTarget>> devices_;
};

TEST_F(OneWireMaster, ResetWithoutADeviceFindsNobodyAndReadsOnes)
{
    EXPECT_FALSE(zg::onewire_master_reset());
    uint8_t data = 0;
    // With no device pulling the line low, the pull-up makes every bit read as 1.
    EXPECT_TRUE(zg::onewire_master_read_byte(&data));
    EXPECT_EQ(data, 0xFF);
    EXPECT_FALSE(zg::onewire_master_read_byte(nullptr));
}

TEST_F(OneWireMaster, ResetSeesThePresencePulse)
{
    auto& device = attach<sim::OneWireDs2401>(0x1234);
    const sim::Time start = chip.now();
    EXPECT_TRUE(zg::onewire_master_reset());
    EXPECT_EQ(device.resets(), 1u);
    // The 490 us reset pulse is followed by as long again for the presence pulse, 980 us in all.
    EXPECT_NEAR(sim::to_microseconds(chip.now() - start), 980, 5);
    ASSERT_EQ(lows.size(), 2u) << "the reset pulse and the presence pulse";
    EXPECT_NEAR(sim::to_microseconds(lows[0].length), 490, 2);
}

TEST_F(OneWireMaster, ByteSlotsLeastSignificantBitFirst)
{
    auto& device = attach<sim::OneWireDs2401>(0x1234);
    ASSERT_TRUE(zg::onewire_master_reset());
    lows.clear();
    ASSERT_TRUE(zg::onewire_master_write_byte(0xA5));
    // 0xA5 is 10100101 in binary, sent from the lowest bit: 1, 0, 1, 0, 0, 1, 0, 1. A 1 is a 7 us
    // low and a 0 a 62 us low; slots start 64 us apart, which leaves 2 us of high line after a 0.
    const std::vector<double> expected_us = {7, 62, 7, 62, 62, 7, 62, 7};
    ASSERT_EQ(lows.size(), expected_us.size());
    for (size_t i = 0; i < lows.size(); ++i) {
        EXPECT_NEAR(sim::to_microseconds(lows[i].length), expected_us[i], 2) << "slot " << i;
        if (i > 0) {
            EXPECT_NEAR(sim::to_microseconds(lows[i].at - lows[i - 1].at), 64, 1) << "slot " << i;
        }
    }
    EXPECT_EQ(device.received(), std::vector<uint8_t>{0xA5});
}

TEST_F(OneWireMaster, ReadsTheRomOfASingleDevice)
{
    auto& device = attach<sim::OneWireDs2401>(0x0000'1122'3344);
    ASSERT_TRUE(zg::onewire_master_reset());
    ASSERT_TRUE(zg::onewire_master_write_byte(0x33));
    uint64_t rom = 0;
    for (int i = 0; i < 8; ++i) {
        uint8_t byte = 0;
        ASSERT_TRUE(zg::onewire_master_read_byte(&byte));
        // The lowest byte arrives first. It is widened before the shift because shifts of up to 56
        // do not fit an int.
        rom |= uint64_t{byte} << (8 * i);
    }
    EXPECT_EQ(rom, device.rom());
}

TEST(OneWireCrc, DallasCrc8)
{
    const uint8_t rom[8] = {0x28, 0xFF, 0x4C, 0x1A, 0x00, 0x16, 0x03, 0x00};
    uint8_t code[8];
    std::copy(rom, rom + 7, code);
    // The check byte comes from the simulator's own function, so the driver is compared with a
    // second implementation. A CRC taken over data and its check byte together is 0.
    code[7] = sim::onewire_crc(rom, 7);
    EXPECT_EQ(onewire_master_crc(code, 8), 0);
    EXPECT_EQ(onewire_master_crc(code, 7), code[7]);
    EXPECT_EQ(onewire_master_crc(nullptr, 8), 0);
    EXPECT_EQ(onewire_master_crc(code, 0), 0);
    // The sensor's power-on scratchpad carries CRC 1Ch.
    const uint8_t scratchpad[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
    EXPECT_EQ(onewire_master_crc(scratchpad, 9), 0);
    // Lengths past 255 end and cover every byte.
    std::vector<uint8_t> long_data(300);
    for (size_t i = 0; i < long_data.size(); ++i) {
        long_data[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(onewire_master_crc(long_data.data(), 300), sim::onewire_crc(long_data.data(), 300));
}

// Codes that differ in bits 1 and 2 (and in their CRCs): (0, 0), (1, 0) and
// (1, 1), found in that order, each once, the last pass saying it was the last.
TEST_F(OneWireMaster, SearchListsEachCodeOnceInPathOrder)
{
    std::vector<uint64_t> roms;
    // The low three bits are 001, 011 and 111. The search takes the 0 branch first at a conflict,
    // so the codes come out in the order they are attached and need no sorting.
    for (uint8_t family : {0x01, 0x03, 0x07}) {
        roms.push_back(attach<sim::OneWireTarget>(sim::onewire_rom(family, 0x42)).rom());
    }
    std::vector<bool> more;
    std::vector<uint64_t> found;
    uint64_t code = 0;
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(zg::onewire_master_reset());
        more.push_back(zg::onewire_master_rom_search(&code, false));
        found.push_back(code);
    }
    EXPECT_EQ(found, roms);
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
}

TEST_F(OneWireMaster, SearchOverEightDevicesEnds)
{
    std::vector<uint64_t> expected;
    for (uint64_t serial = 1; serial <= 8; ++serial) {
        expected.push_back(attach<sim::OneWireDs2401>(serial * 0x010203).rom());
    }
    std::vector<uint64_t> found = search(false);
    // The search orders codes by their bits from the lowest up, which is not numeric order, so
    // both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// A code with a bad CRC is reported as 0, and the search goes on past it:
// the path it follows is its own, not the caller's zeroed code.
TEST_F(OneWireMaster, BadCrcCodeDoesNotRestartTheSearch)
{
    const uint64_t a = attach<sim::OneWireDs2401>(0x000000000001).rom();
    // The devices first differ in the lowest serial bit, where only this one has a 0, so it is
    // found first. Both other codes must still be reached after it has been reported as 0.
    const uint64_t b = attach<sim::OneWireDs2401>(0x000000000002, true).rom();
    const uint64_t c = attach<sim::OneWireDs2401>(0x000000000003).rom();
    ASSERT_NE(onewire_master_crc(reinterpret_cast<const uint8_t*>(&b), 8), 0);
    std::vector<uint64_t> found = search(false);
    ASSERT_EQ(found.size(), 3u) << "every device once, then the end";
    std::vector<uint64_t> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint64_t> expected = {0, a, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

TEST_F(OneWireMaster, AlarmSearchFindsOnlySensorsOutOfRange)
{
    auto& warm = attach<sim::OneWireDs18b20>(0x0A, 21.5);
    auto& cold = attach<sim::OneWireDs18b20>(0x0B, -10.25);
    // With limits of 0 and 30, 21.5 is inside the range and -10.25 below it.
    warm.set_alarm_limits(0, 30);
    cold.set_alarm_limits(0, 30);
    EXPECT_TRUE(search(true).empty()) << "no conversion yet, no alarm";
    ASSERT_TRUE(zg::onewire_master_reset());
    // 0xCC addresses all devices at once, so the single conversion command starts both sensors.
    ASSERT_TRUE(zg::onewire_master_write_byte(0xCC));
    ASSERT_TRUE(zg::onewire_master_write_byte(0x44));
    zg::sleep_ms(800);
    EXPECT_EQ(search(true), std::vector<uint64_t>{cold.rom()});
    // The normal search still lists both, alarm or not.
    EXPECT_EQ(search(false).size(), 2u);
}
}  // namespace

namespace {

// Convert T then Read Scratchpad: the temperature to 1/16 °C with the CRC. A
// parasite-powered sensor converts only while the line is driven high.
TEST_F(OneWireMaster, SensorConvertsAndReadsItsScratchpad)
{
    struct Case {
        bool parasite;
        bool drive_high;
        uint8_t lsb, msb;
    };
    // 21.5 °C is 344 sixteenths, 0x0158, so the low byte is 0x58 and the high byte 0x01. Without
    // enough power the register keeps its power-on value 0x0550, which is 1360 / 16 = 85 °C.
    for (const Case& c :
         {Case{false, false, 0x58, 0x01}, Case{true, true, 0x58, 0x01}, Case{true, false, 0x50, 0x05}}) {
        SCOPED_TRACE(testing::Message() << "parasite " << c.parasite << ", driven high " << c.drive_high);
        auto& sensor = attach<sim::OneWireDs18b20>(0x77, 21.5, c.parasite);
        ASSERT_TRUE(zg::onewire_master_reset());
        ASSERT_TRUE(zg::onewire_master_write_byte(0xCC));
        ASSERT_TRUE(zg::onewire_master_write_byte(0x44));
        if (c.drive_high) {
            // The pin drives the line high in place of the weak pull-up, starting right after the
            // command that begins the conversion. The test does not restore the mode: the next
            // reset is called with the pin still push-pull.
            gpio_set_mode(GPIOC, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, GPIO9);
        }
        zg::sleep_ms(750);
        EXPECT_FALSE(sensor.converting());
        ASSERT_TRUE(zg::onewire_master_reset());
        ASSERT_TRUE(zg::onewire_master_write_byte(0xCC));
        ASSERT_TRUE(zg::onewire_master_write_byte(0xBE));
        uint8_t scratchpad[9];
        for (uint8_t& byte : scratchpad) {
            ASSERT_TRUE(zg::onewire_master_read_byte(&byte));
        }
        EXPECT_EQ(scratchpad[0], c.lsb);
        EXPECT_EQ(scratchpad[1], c.msb);
        EXPECT_EQ(onewire_master_crc(scratchpad, 9), 0);
        // A sensor left on the line would also answer the next case's commands, since 0xCC selects
        // everyone, and would mix its bits into the scratchpad.
        detach_all();
    }
}

}  // namespace
