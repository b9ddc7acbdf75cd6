// USB traffic as a pcap file with the Linux usbmon link type
// (LINKTYPE_USB_LINUX_MMAPPED, 220): per transfer a submission record ('S')
// and a completion record ('C'), each a 64-byte usbmon header followed by
// the data captured, as Linux's binary usbmon interface writes them.
// Wireshark and tshark decode it. Little-endian, time stamps from virtual
// time, so the same run gives the same file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/chip/time.h"

namespace sim::usb {

enum class TransferType : uint8_t { Isochronous = 0, Interrupt = 1, Control = 2, Bulk = 3 };

// Status codes as Linux reports them.
constexpr int32_t kStatusInProgress = -115;  // -EINPROGRESS: a submission
constexpr int32_t kStatusStall = -32;        // -EPIPE
constexpr int32_t kStatusProtocol = -71;     // -EPROTO: no answer
constexpr int32_t kStatusKilled = -2;        // -ENOENT: cancelled (port closed, timeout)
constexpr int32_t kStatusShutdown = -108;    // -ESHUTDOWN: the device went away

struct UrbEvent {
    uint64_t id = 0;
    char kind = 'S';  // 'S' submission, 'C' completion
    TransferType type = TransferType::Control;
    uint8_t endpoint = 0;  // with 0x80 for IN
    uint8_t device = 0;
    bool has_setup = false;
    std::array<uint8_t, 8> setup{};
    int32_t status = 0;
    uint32_t length = 0;        // requested (submission) or transferred (completion)
    std::vector<uint8_t> data;  // captured data, if any
    int32_t interval = 0;
    Time time = 0;
};

class PcapWriter {
public:
    static constexpr uint32_t kLinkType = 220;
    static constexpr size_t kUsbmonHeaderBytes = 64;

    // Writes the file header to `sink` at once, then one record per event.
    explicit PcapWriter(std::function<void(const std::string&)> sink);
    void write(const UrbEvent& event);

    static std::string file_header();
    static std::string record(const UrbEvent& event);

private:
    std::function<void(const std::string&)> sink_;
};

}  // namespace sim::usb
