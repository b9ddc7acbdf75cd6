/*
 * Provides a 1-Wire device that has nothing but its ROM code, with a right or a wrong CRC. The bus
 * behaviour comes from OneWireTarget; both parsers go through attach_ds2401(), which checks the
 * parameters at once and returns a function that builds the device when given a board.
 */
#include "sim/world/onewire_ds2401.h"

#include "sim/board/board.h"

namespace sim {

namespace {
uint64_t rom_code(uint64_t serial, bool bad_crc)
{
    const uint64_t rom = onewire_rom(OneWireDs2401::kFamily, serial);
    // Inverting the whole top byte is sure to change the CRC and leaves family and serial as they
    // were.
    return bad_crc ? rom ^ (uint64_t{0xff} << 56) : rom;
}
}  // namespace

OneWireDs2401::OneWireDs2401(std::string name, Scheduler& scheduler, Net& line, uint64_t serial, bool bad_crc)
    : OneWireTarget(std::move(name), scheduler, line, rom_code(serial, bad_crc))
{}

namespace {
DeviceAttach attach_ds2401(const std::string& kind, const std::string& parameters, bool bad_crc)
{
    if (!parameters.empty()) {
        throw DeviceError("device " + kind + parameters + ": " + kind + " takes no parameters");
    }
    return [kind, bad_crc](Board& board) -> std::unique_ptr<Device> {
        auto device = std::make_unique<OneWireDs2401>(kind, board.chip.scheduler, board.circuit.net("IO6"),
                                                      onewire_board_serial(board), bad_crc);
        onewire_board_report(board, *device);
        return device;
    };
}
}  // namespace

DeviceAttach parse_onewire_ds2401(const std::string& parameters) { return attach_ds2401("ds2401", parameters, false); }

DeviceAttach parse_onewire_bad_crc(const std::string& parameters) { return attach_ds2401("bad-crc", parameters, true); }

}  // namespace sim
