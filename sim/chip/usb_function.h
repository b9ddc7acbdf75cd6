// The USB cable between the simulated host and a full-speed device, at the
// level of the bus (USB 2.0 chapter 8): the host's signalling (reset,
// start-of-frame, resume) and transactions of token, data packet and
// handshake. The device side implements Function; the host never sees more
// of the device than a real host would, apart from would_nak() (below).
//
// Every call carries the virtual time at which it happens on the bus.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/chip/time.h"

namespace sim::usb {

// A handshake, or None when the device gives no answer at all (the host's
// bus turnaround timer expires).
enum class Handshake { Ack, Nak, Stall, None };

const char* to_string(Handshake handshake);

// The device's answer to an IN token: a data packet (handshake Ack, with
// its PID in `data1`), or a NAK, STALL or nothing.
struct InReply {
    Handshake handshake = Handshake::None;
    bool data1 = false;
    std::vector<uint8_t> data;
};

// Full-speed timing: 12 Mbit/s, so one bit is 48 ticks of virtual time.
constexpr Time kBitTime = kTicksPerSecond / 12'000'000;
constexpr Time kFrame = milliseconds(1);

class Function {
public:
    virtual ~Function() = default;

    // SE0 driven by the host: a bus reset begins (`active`) or ends.
    virtual void bus_reset(Time now, bool active) = 0;
    // A start-of-frame packet with the 11-bit frame number.
    virtual void sof(Time now, uint16_t frame) = 0;
    // The host starts resume signalling (K state) on a suspended bus.
    virtual void resume(Time now) = 0;

    // SETUP token and its DATA0 packet of 8 bytes; the device's handshake.
    virtual Handshake setup(Time now, uint8_t address, uint8_t endpoint, std::span<const uint8_t> data) = 0;
    // OUT token and a DATA0/DATA1 packet; the device's handshake.
    virtual Handshake out(Time now, uint8_t address, uint8_t endpoint, bool data1, std::span<const uint8_t> data) = 0;
    // IN token; the device's data packet or handshake. After a data packet
    // the host sends its handshake with in_handshake (Ack, or None when it
    // lost the packet).
    virtual InReply in(Time now, uint8_t address, uint8_t endpoint) = 0;
    virtual void in_handshake(Time now, Handshake handshake) = 0;

    // Not a bus event: whether a token sent now would be NAKed. The host
    // uses it only to tell when polling can stop being "activity" (the
    // simulation's idle test); it never decides what goes on the bus.
    virtual bool would_nak(uint8_t address, uint8_t endpoint, bool in) const = 0;
};

}  // namespace sim::usb
