/*
 * Builds an I2C target that refuses written data, leaving the decoding and the value sent on reads
 * to I2cTarget.
 */
#include "sim/world/i2c_nak_data.h"

#include "sim/board/board.h"

namespace sim {

I2cNakData::I2cNakData(Scheduler& scheduler, Net& scl, Net& sda, uint16_t address)
    : I2cTarget("nak-data", scheduler, scl, sda), address_(address)
{}

DeviceAttach parse_i2c_nak_data(const std::string& parameters)
{
    // Parsed before the function is made, so a bad address throws before a board is involved.
    const uint16_t address = parse_i2c_address("nak-data", parameters, 0x21, false);
    return [address](Board& board) -> std::unique_ptr<Device> {
        return std::make_unique<I2cNakData>(board.chip.scheduler, board.circuit.net("IO6"), board.circuit.net("IO5"),
                                            address);
    };
}

}  // namespace sim
