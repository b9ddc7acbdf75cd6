// Devices attached to the board's connectors, by kind: zapgoblin-sim's
// --device KIND[@PARAMETERS] and the tests use the same table.
//
// A kind is one row of kDeviceKinds (devices.cpp): its name, the syntax of
// its parameters, one line of help, and a parser that checks the parameters
// and returns what attaches the device to a board. Each device model lives
// in a file of its own next to its parser; adding a kind is that file and
// one row.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace sim {

class Board;

// Anything attached to the board, kept alive by the board.
class Device {
public:
    virtual ~Device() = default;
};

// Attaches a device, its parameters already checked.
using DeviceAttach = std::function<std::unique_ptr<Device>(Board& board)>;

struct DeviceKind {
    const char* name;    // "eeprom"
    const char* syntax;  // the parameters after the name: "[@ADDRESS]"
    const char* help;    // one line
    // Checks the text after the name ("" or "@0x51"); throws DeviceError
    // with a message that says what is accepted.
    DeviceAttach (*parse)(const std::string& parameters);
};

// A device description that names no kind or carries bad parameters.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::span<const DeviceKind> device_kinds();

// Parses "KIND[PARAMETERS]" (the kind's name runs up to the first '@' or
// ':'); throws DeviceError.
DeviceAttach parse_device(const std::string& text);

// The kinds, one a line: "  eeprom[@ADDRESS]  help".
std::string device_help();

// Parses "@ADDRESS" (decimal, or hexadecimal with 0x) after a device name,
// `fallback` when `parameters` is empty. 7-bit addresses are 0x08 to 0x77
// (the others are reserved), 10-bit ones 0x000 to 0x3ff.
uint16_t parse_i2c_address(const std::string& kind, const std::string& parameters, uint16_t fallback, bool ten_bit);

}  // namespace sim
