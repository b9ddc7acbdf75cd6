// The I2C devices zapgoblin-sim attaches, driven by the I2C master driver:
// the EEPROM's pages, write cycle and reads, the 10-bit memory, the clock
// stretcher and the device that refuses data.
#include <memory>
#include <string>
#include <vector>

#include "i2c_bus_fixture.h"
#include "lib/i2c_master.h"
#include "sim/world/i2c_memory.h"
#include "sim/world/i2c_nak_data.h"

namespace {

using namespace zg;

class I2cDevicesTest : public I2cBusTest {
protected:
    I2cDevicesTest()
    {
        log_ = &attach(0x7f);  // answers nobody: records the bus
        i2c_master_setup(I2C2, 100);
    }

    sim::I2cMemory& memory(const sim::I2cMemoryConfig& config)
    {
        memory_ = std::make_unique<sim::I2cMemory>("memory", chip.scheduler, scl, sda, config);
        return *memory_;
    }

    i2c_master_rc write(uint16_t address, std::vector<uint8_t> bytes, bool ten_bit = false)
    {
        return i2c_master_slave_write(I2C2, address, ten_bit, bytes.data(), bytes.size());
    }

    // A random read of `count` bytes from `word`; empty when a step fails.
    std::vector<uint8_t> read(uint16_t address, uint8_t word, size_t count, bool ten_bit = false)
    {
        std::vector<uint8_t> data(count);
        if (i2c_master_select_slave(I2C2, address, ten_bit, true) != I2C_MASTER_RC_NONE ||
            i2c_master_write(I2C2, &word, 1) != I2C_MASTER_RC_NONE ||
            i2c_master_select_slave(I2C2, address, ten_bit, false) != I2C_MASTER_RC_NONE ||
            i2c_master_read(I2C2, data.data(), count) != I2C_MASTER_RC_NONE) {
            data.clear();
        }
        i2c_master_stop(I2C2);
        return data;
    }

    std::string take_bus()
    {
        std::string bus = log_->bus;
        log_->bus.clear();
        return bus;
    }

private:
    RecordingTarget* log_ = nullptr;
    std::unique_ptr<sim::I2cMemory> memory_;
};

TEST_F(I2cDevicesTest, EepromPageWriteWrapsAndTheWriteCycleRefusesSelection)
{
    sim::I2cMemoryConfig config;
    config.write_cycle = sim::milliseconds(5);
    sim::I2cMemory& eeprom = memory(config);

    // Ten bytes from 0x06: the page is 0x00..0x07, so the last eight of them wrap to 0x00.
    ASSERT_EQ(write(0x50, {0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), I2C_MASTER_RC_NONE);
    const sim::Time stop = chip.now();
    EXPECT_TRUE(eeprom.writing());
    // Acknowledge polling: the address is refused until the cycle is over.
    unsigned refused = 0;
    while (i2c_master_select_slave(I2C2, 0x50, false, true) == I2C_MASTER_RC_NAK) {
        i2c_master_stop(I2C2);
        ++refused;
    }
    i2c_master_stop(I2C2);
    EXPECT_GT(refused, 0u);
    EXPECT_GE(chip.now() - stop, sim::milliseconds(5));
    EXPECT_EQ(std::vector<uint8_t>(eeprom.cells.begin(), eeprom.cells.begin() + 9),
              (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 0xff}));

    // Random read of 0x00 and sequential read on; the byte the master clocks
    // after its last one is not acknowledged, so the memory sends nothing more.
    take_bus();
    EXPECT_EQ(read(0x50, 0x00, 3), (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_EQ(take_bus(), "S A0+ 00+ R A1+ 03+ 04+ 05- FF- P");
    EXPECT_EQ(eeprom.pointer(), 3);
}

TEST_F(I2cDevicesTest, EepromDropsBytesWithoutAStopAndReadsWrapAtTheEnd)
{
    sim::I2cMemoryConfig config;
    config.write_cycle = sim::milliseconds(5);
    sim::I2cMemory& eeprom = memory(config);
    eeprom.cells[0xff] = 0xaa;
    eeprom.cells[0x00] = 0xbb;

    // Data bytes followed by a repeated start, not a stop: not written, no write cycle.
    const uint8_t bytes[] = {0x10, 0x55};
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x50, false, true), I2C_MASTER_RC_NONE);
    ASSERT_EQ(i2c_master_write(I2C2, bytes, 2), I2C_MASTER_RC_NONE);
    EXPECT_EQ(read(0x50, 0xff, 2), (std::vector<uint8_t>{0xaa, 0xbb}));
    EXPECT_EQ(eeprom.cells[0x10], 0xff);
    EXPECT_FALSE(eeprom.writing());
}

TEST_F(I2cDevicesTest, TenBitMemoryAndStretcherStoreAtOnce)
{
    sim::I2cMemoryConfig ten_bit;
    ten_bit.address = 0x2a0;
    ten_bit.ten_bit = true;
    ten_bit.page = 0;
    memory(ten_bit);
    ASSERT_EQ(write(0x2a0, {0xfe, 0x11, 0x22, 0x33}, true), I2C_MASTER_RC_NONE);
    EXPECT_EQ(read(0x2a0, 0xfe, 3, true), (std::vector<uint8_t>{0x11, 0x22, 0x33}));  // wrapped past 0xff
    EXPECT_EQ(write(0x0a0, {0x00}), I2C_MASTER_RC_NAK);                               // not a 7-bit device
    EXPECT_EQ(write(0x2a1, {0x00}, true), I2C_MASTER_RC_NAK);

    sim::I2cMemoryConfig stretcher;
    stretcher.address = 0x20;
    stretcher.page = 0;
    stretcher.stretch = sim::microseconds(50);
    sim::I2cMemory& stretching = memory(stretcher);
    const sim::Time start = chip.now();
    ASSERT_EQ(write(0x20, {0x00, 0x42}), I2C_MASTER_RC_NONE);
    EXPECT_GE(chip.now() - start, sim::microseconds(3 * 50 + 3 * 90));  // three bytes, each stretched
    EXPECT_EQ(stretching.cells[0], 0x42);
    EXPECT_EQ(read(0x20, 0x00, 1), (std::vector<uint8_t>{0x42}));
}

TEST_F(I2cDevicesTest, NakDataTakesItsAddressButNoByte)
{
    sim::I2cNakData device(chip.scheduler, scl, sda, 0x21);
    EXPECT_EQ(write(0x21, {0x01}), I2C_MASTER_RC_NAK);
    EXPECT_EQ(take_bus(), "S 42+ 01- P");
    uint8_t byte = 0;
    ASSERT_EQ(i2c_master_select_slave(I2C2, 0x21, false, false), I2C_MASTER_RC_NONE);
    EXPECT_EQ(i2c_master_read(I2C2, &byte, 1), I2C_MASTER_RC_NONE);
    EXPECT_EQ(byte, 0xff);
    i2c_master_stop(I2C2);
}

}  // namespace
