// An I2C device on the I/O connector's bus that acknowledges its address,
// for writing and reading, but no data byte written to it; read, it sends
// 0xff (it leaves SDA to the pull-up).
#pragma once

#include <string>

#include "sim/world/devices.h"
#include "sim/world/i2c_target.h"

namespace sim {

class I2cNakData : public I2cTarget, public Device {
public:
    I2cNakData(Scheduler& scheduler, Net& scl, Net& sda, uint16_t address);

protected:
    bool on_select(uint16_t address, bool ten_bit, bool) override { return !ten_bit && address == address_; }
    bool on_write(uint8_t) override { return false; }

private:
    uint16_t address_;
};

DeviceAttach parse_i2c_nak_data(const std::string& parameters);

}  // namespace sim
