// A serial device on the board's connectors: on the I/O connector at logic
// level (`uart`: it hears IO6, sends on IO5, its RTS on IO8, its CTS from
// IO7), or on the RS/CAN connector through a PC-style RS-232 port (`rs232`:
// ±5.4 V, inverted; it hears RS3, sends on RS2, RTS on RS4, CTS from RS5) or
// a half-duplex RS-485 transceiver (`rs485`: it drives A = RS5 and B = RS4
// only while a frame goes out, and does not listen meanwhile).
//
// It runs at a line format of its own, records every word it receives, and
// can echo each (after a delay), send a text or byte pattern once, every so
// many milliseconds, or whenever it receives a given byte, leave idle gaps
// between its frames, and spoil what it sends: a wrong parity bit, a low
// stop bit (framing error) or a glitch in the middle of the first data bit
// (noise). With flow control it starts a frame only while its CTS is
// asserted; its RTS is asserted unless told to hold it off.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/net.h"
#include "sim/world/devices.h"
#include "sim/world/uart_port.h"

namespace sim {

struct UartPeerConfig {
    enum class Line { Logic, Rs232, Rs485 };
    enum class Fault { None, Parity, Framing, Glitch };

    Line line = Line::Logic;
    UartFormat format;
    bool echo = false;
    Time echo_delay = 0;
    std::vector<uint16_t> pattern;  // what `send`/`hex` give
    Time send_at = 0;               // the first sending of the pattern (without a trigger)
    Time repeat = 0;                // 0: once
    std::optional<uint16_t> trigger;
    Time gap = 0;  // idle line between frames it sends
    bool flow = false;
    bool rts_off = false;
    Fault fault = Fault::None;
};

class UartPeer : public Clocked, public Device {
public:
    UartPeer(std::string name, Scheduler& scheduler, const UartPeerConfig& config, Net& tx, Net& rx, Net& rts, Net& cts,
             Net* tx_b = nullptr);
    ~UartPeer() override;

    std::vector<UartReceived> received;
    // The data of the received words as text.
    std::string received_text() const;
    // Queues words to send (after those already queued).
    void send(const std::vector<uint16_t>& words, Time earliest);

    void advance_to(Time now) override;
    Time next_event() const override;
    // Between frames the peer is idle, whatever it has planned.
    bool idle() const override { return !port_.sending(); }

private:
    struct Pending {
        uint16_t data;
        Time earliest;
    };
    void drive_tx(bool level);
    bool rx_level() const;
    bool cts_asserted() const;
    void start_frames();
    void word(const UartReceived& word);

    std::string name_;
    Scheduler& scheduler_;
    UartPeerConfig config_;
    Net &tx_, &rx_, &rts_, &cts_;
    Net* tx_b_;
    int tx_id_, tx_b_id_ = -1, rts_id_;
    std::shared_ptr<bool> alive_;
    UartPort port_;
    std::deque<Pending> pending_;
    Time next_pattern_ = kNever;
    bool driving_ = false;  // RS-485: the driver is on
};

// The options of the serial devices, for --device help.
extern const char* const kUartPeerHelp;

DeviceAttach parse_uart_peer(const std::string& parameters);
DeviceAttach parse_rs232_peer(const std::string& parameters);
DeviceAttach parse_rs485_peer(const std::string& parameters);

}  // namespace sim
