// A serial port outside the chip (a terminal's or a target's): a line format
// of its own, a transmitter putting frames on its TX line and a receiver
// sampling its RX line as a USART does (sim/chip/uart_line.h).
//
// The port does not know the electrical side: `drive` gets its TX level and
// line_changed() is told its RX level; attach_logic() ties it to two board
// nets at 3.3 V logic levels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/board/net.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/uart_line.h"

namespace sim {

// A line format: "9600,8N1", "115200,7E1", "1200,5M1.5". Data bits 5..9,
// parity N(one), E(ven), O(dd), M(ark) or S(pace), stop bits 0.5, 1, 1.5, 2.
struct UartFormat {
    uint32_t baud = 115200;
    unsigned data_bits = 8;
    char parity = 'N';
    double stop_bits = 1;

    // Throws std::runtime_error with what is wrong.
    static UartFormat parse(const std::string& text);
    std::string str() const;
    Time bit_time() const { return kTicksPerSecond / baud; }
    // Data and parity bits of a frame.
    unsigned frame_bits() const { return data_bits + (parity == 'N' ? 0 : 1); }
    // The frame for `data`, with its parity bit inverted when `wrong_parity`.
    UartFrame frame(uint16_t data, bool wrong_parity = false) const;
};

// A word the port received.
struct UartReceived {
    uint16_t data = 0;
    Time at = 0;   // when its first stop bit was sampled
    Time end = 0;  // the end of its first stop bit
    bool parity_error = false;
    bool framing_error = false;
    bool noise = false;
};

class UartPort : public Clocked {
public:
    UartPort(std::string name, Scheduler& scheduler, const UartFormat& format);

    const std::string& name() const { return name_; }
    // Where the TX level goes.
    std::function<void(bool level)> drive;

    const UartFormat& format() const { return format_; }
    void set_format(const UartFormat& format);
    UartLineSender& sender() { return sender_; }
    const UartLineSender& sender() const { return sender_; }
    void send(uint16_t data, bool wrong_parity = false, Time earliest = 0);
    bool sending() const { return sender_.busy(scheduler_.now()); }

    // The RX line is at `level` now.
    void line_changed(bool level);
    // Each word once its first stop bit is sampled.
    std::function<void(const UartReceived&)> on_receive;

    void advance_to(Time now) override;
    Time next_event() const override;

    // Ties the port to nets at logic level: TX is a push-pull output on
    // `tx`, RX an input with a pull-up on `rx` (an open line idles high).
    void attach_logic(Net& tx, Net& rx);

private:
    std::string name_;
    Scheduler& scheduler_;
    UartFormat format_;
    UartLineSender sender_;
    UartLineHistory line_;
    UartSampler sampler_;
    mutable UartWordCache word_;
    Time from_ = 0;
};

// A logic input on `net`: high above the switching point, and high while
// the net floats (what an input with a pull-up reads).
bool uart_logic_level(const Net& net);

}  // namespace sim
