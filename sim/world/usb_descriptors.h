// What a host learns about a device while enumerating it (USB 2.0 chapter
// 9.6), the parsing of its descriptors, and the device as a host's verbose
// device listing shows it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim::usb {

struct EndpointInfo {
    uint8_t address = 0;     // with 0x80 for IN
    uint8_t attributes = 0;  // transfer type in bits 1..0
    uint16_t max_packet = 0;
    uint8_t interval = 0;
};

struct InterfaceInfo {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interface_class = 0;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    uint8_t string = 0;
    std::vector<EndpointInfo> endpoints;
};

struct DeviceInfo {
    uint8_t address = 0;
    std::vector<uint8_t> device;         // the device descriptor
    std::vector<uint8_t> configuration;  // the configuration with all that follows it
    std::vector<uint16_t> languages;
    std::map<uint8_t, std::string> strings;  // UTF-8, by index

    uint16_t vendor() const;
    uint16_t product() const;
    uint8_t max_packet0() const { return device.size() > 7 ? device[7] : 8; }
    std::vector<InterfaceInfo> interfaces() const;
    // The text of string `index`, or "" when absent.
    std::string string(uint8_t index) const;
};

// A string descriptor's UTF-16LE text as UTF-8.
std::string decode_string(std::span<const uint8_t> descriptor);

// The device with its descriptors, field by field.
std::string listing(const DeviceInfo& device, unsigned bus = 1);

}  // namespace sim::usb
