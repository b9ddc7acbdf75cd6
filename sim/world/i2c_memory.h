// I2C memories on the I/O connector's bus (IO6 SCL, IO5 SDA), with their
// own supply.
//
// A write selection takes the word address as its first byte, then data
// bytes from there on; a read sends from the address pointer on, which
// advances with every byte and wraps at the end of the memory. A random
// read is a write selection with only the word address, then a repeated
// start and a read selection.
//
// As an EEPROM (like a 24C02, `page` > 0): the data bytes go into the page
// the word address points into, wrapping within the page (the 9th byte of an
// 8-byte page overwrites the 1st). They are taken at the stop condition,
// which starts the write cycle; during the cycle the memory acknowledges
// nothing, not even its address. A repeated start instead of the stop drops
// them. As plain memory (`page` 0) each byte is stored at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world/devices.h"
#include "sim/world/i2c_target.h"

namespace sim {

struct I2cMemoryConfig {
    uint16_t address = 0x50;
    bool ten_bit = false;
    size_t size = 256;
    size_t page = 8;       // bytes per page; 0: plain memory
    Time write_cycle = 0;  // how long an EEPROM page write lasts
    Time stretch = 0;      // SCL held low after each byte's acknowledge
};

class I2cMemory : public I2cTarget, public Device {
public:
    I2cMemory(std::string name, Scheduler& scheduler, Net& scl, Net& sda, const I2cMemoryConfig& config);

    // The cells; an EEPROM starts erased (0xff), plain memory too.
    std::vector<uint8_t> cells;
    uint16_t pointer() const { return pointer_; }
    bool writing() const { return now() < busy_until_; }

protected:
    bool on_select(uint16_t address, bool ten_bit, bool read) override;
    bool accepts_header(unsigned high) override;
    bool on_write(uint8_t byte) override;
    uint8_t on_read() override;
    void on_start() override;
    void on_stop() override;

private:
    struct Pending {
        uint16_t at;
        uint8_t value;
    };

    I2cMemoryConfig config_;
    uint16_t pointer_ = 0;
    bool word_address_next_ = false;  // the next written byte is the word address
    std::vector<Pending> pending_;    // EEPROM bytes waiting for the stop
    Time busy_until_ = 0;
};

DeviceAttach parse_i2c_eeprom(const std::string& parameters);
DeviceAttach parse_i2c_ten_bit(const std::string& parameters);
DeviceAttach parse_i2c_stretcher(const std::string& parameters);

}  // namespace sim
