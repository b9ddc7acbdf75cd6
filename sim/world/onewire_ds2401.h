// A DS2401 silicon serial number (family 01h) on a 1-Wire line: the ROM
// commands only. With `bad_crc` its ROM code carries a wrong CRC byte, as a
// damaged or counterfeit part would.
#pragma once

#include "sim/world/onewire_target.h"

namespace sim {

class OneWireDs2401 : public OneWireTarget {
public:
    static constexpr uint8_t kFamily = 0x01;

    OneWireDs2401(std::string name, Scheduler& scheduler, Net& line, uint64_t serial, bool bad_crc = false);
};

// --device ds2401 and --device bad-crc (no parameters).
DeviceAttach parse_onewire_ds2401(const std::string& parameters);
DeviceAttach parse_onewire_bad_crc(const std::string& parameters);

}  // namespace sim
