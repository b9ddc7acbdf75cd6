/*
 * Gives a OneWireTarget its ROM code from family and serial, with the top byte's bits all inverted
 * when bad_crc is set.
 */
#include "sim/board/onewire_ds2401.h"

namespace sim {

namespace {
uint64_t rom_code(uint64_t serial, bool bad_crc)
{
    const uint64_t rom = onewire_rom(OneWireDs2401::kFamily, serial);
    return bad_crc ? rom ^ (uint64_t{0xff} << 56) : rom;
}
}  // namespace

OneWireDs2401::OneWireDs2401(std::string name, Scheduler& scheduler, Net& line, uint64_t serial, bool bad_crc)
    : OneWireTarget(std::move(name), scheduler, line, rom_code(serial, bad_crc))
{
}

}  // namespace sim
