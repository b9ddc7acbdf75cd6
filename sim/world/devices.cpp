/*
 * Turns a device description into a function that attaches the device: the text is split at its
 * first separator, the name is looked up in a table, and the matching row's parser checks the
 * rest. That function, called later with a board, yields the device. The help text is built from
 * the same table, and the I2C parsers share one address check.
 */
#include "sim/world/devices.h"

#include <algorithm>
#include <cstdlib>

#include "sim/world/i2c_memory.h"
#include "sim/world/i2c_nak_data.h"
#include "sim/world/onewire_ds18b20.h"
#include "sim/world/onewire_ds2401.h"
#include "sim/world/spi_flash.h"
#include "sim/world/spi_loopback.h"
#include "sim/world/uart_peer.h"

namespace sim {

namespace {

// The rows appear in the help in this order. Defaults named in the help text repeat those in the
// parsers, such as 0x50 in parse_i2c_eeprom(), so the two have to be changed together.
constexpr DeviceKind kDeviceKinds[] = {
    {"eeprom", "[@ADDRESS]", "24C02 EEPROM on IO5/IO6: 256 bytes, 8-byte pages, 5 ms write cycle (default 0x50)",
     &parse_i2c_eeprom},
    {"i2c10", "[@ADDRESS]", "256-byte I2C memory with a 10-bit address on IO5/IO6 (default 0x2a0)", &parse_i2c_ten_bit},
    {"stretcher", "[@ADDRESS]", "256-byte I2C memory that holds SCL low 50 us after each byte (default 0x20)",
     &parse_i2c_stretcher},
    {"nak-data", "[@ADDRESS]", "I2C device that acknowledges its address but no data byte (default 0x21)",
     &parse_i2c_nak_data},
    {"spi-flash", "[:FILE]", "2 MiB serial flash on IO7-IO10 (JEDEC ID EF 40 15), its contents from and back to FILE",
     &parse_spi_flash},
    {"spi-loopback", "", "SPI shift register on IO7-IO10 that echoes each frame in the next one", &parse_spi_loopback},
    {"uart", "[:BAUD,FORMAT[,OPTION...]]", "serial device on IO5 (its TX), IO6 (its RX), IO8 (RTS), IO7 (CTS)",
     &parse_uart_peer},
    {"rs232", "[:BAUD,FORMAT[,OPTION...]]", "RS-232 device on RS2 (TX), RS3 (RX), RS4 (RTS), RS5 (CTS); full board",
     &parse_rs232_peer},
    {"rs485", "[:BAUD,FORMAT[,OPTION...]]", "RS-485 device on the pair RS5 (A) and RS4 (B); full board",
     &parse_rs485_peer},
    {"ds18b20", ":TEMP[,tl=N][,th=N][,parasite]",
     "1-Wire temperature sensor on IO6 at TEMP °C, alarm at or below TL / at or above TH (70, 75)",
     &parse_onewire_ds18b20},
    {"ds2401", "", "1-Wire serial number (family 0x01) on IO6", &parse_onewire_ds2401},
    {"bad-crc", "", "1-Wire serial number on IO6 whose ROM code has a wrong CRC byte", &parse_onewire_bad_crc},
};

}  // namespace

// The span stays valid for the whole program, since the table has static storage.
std::span<const DeviceKind> device_kinds() { return kDeviceKinds; }

DeviceAttach parse_device(const std::string& text)
{
    // "eeprom@0x51" gives the name "eeprom" and the parameters "@0x51"; the separator stays in, so
    // that the parser can check it. Without a separator substr() takes the whole text as the name.
    const size_t end = text.find_first_of("@:");
    const std::string name = text.substr(0, end);
    for (const DeviceKind& kind : kDeviceKinds) {
        if (name == kind.name) {
            return kind.parse(end == std::string::npos ? "" : text.substr(end));
        }
    }
    throw DeviceError("no device kind " + name + " (--device help lists them)");
}

std::string device_help()
{
    std::string text;
    for (const DeviceKind& kind : kDeviceKinds) {
        std::string usage = std::string(kind.name) + kind.syntax;
        // Pads to 24 characters but keeps at least two spaces: "eeprom[@ADDRESS]" grows from 16 to
        // 24, the uart row from 30 to 32.
        usage.resize(std::max<size_t>(usage.size() + 2, 24), ' ');
        text += "  " + usage + kind.help + "\n";
    }
    return text + kUartPeerHelp;
}

uint16_t parse_i2c_address(const std::string& kind, const std::string& parameters, uint16_t fallback, bool ten_bit)
{
    const uint16_t low = ten_bit ? 0x000 : 0x08;
    const uint16_t high = ten_bit ? 0x3ff : 0x77;
    const std::string range = ten_bit ? "0x000 to 0x3ff" : "0x08 to 0x77";
    if (parameters.empty()) {
        // The fallback is not checked against the range; the caller has to pass a valid one.
        return fallback;
    }
    const std::string digits = parameters.substr(1);
    char* end = nullptr;
    // The base is chosen here because strtoul() with base 0 would read "010" as octal 8, where
    // this gives 10. A bare "0x" counts as decimal, stops at the x and is rejected below.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // strtoul() would accept a sign or a leading space and turn "-1" into a huge value. A number
    // too large for it comes back as the largest unsigned long, which the range check refuses.
    if (parameters[0] != '@' || digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ' ||
        *end != '\0' || value < low || value > high) {
        throw DeviceError("device " + kind + parameters + ": expected " + kind + "[@ADDRESS] with ADDRESS " + range);
    }
    return static_cast<uint16_t>(value);
}

}  // namespace sim
