/*
 * Turns a handshake value into readable text, with "?" for a value outside the four named ones.
 */
#include "sim/chip/usb_function.h"

namespace sim::usb {

const char* to_string(Handshake handshake)
{
    switch (handshake) {
    case Handshake::Ack: return "ACK";
    case Handshake::Nak: return "NAK";
    case Handshake::Stall: return "STALL";
    case Handshake::None: return "no answer";
    }
    return "?";
}

}  // namespace sim::usb
