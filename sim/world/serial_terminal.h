// A terminal on the board's serial console pins (USART1 TX on PA9, RX on
// PA10): it sends what is typed as 8N1 frames at its own rate, one after the
// other, and collects the bytes its receiver samples on the line.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/net.h"
#include "sim/board/pin_link.h"
#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/stm32f103.h"
#include "sim/world/uart_port.h"

namespace sim {

class SerialTerminal : public Clocked {
public:
    SerialTerminal(Scheduler& scheduler, uint32_t baud = 921600);

    // Connects the terminal: its RX to `console_tx` (PA9's net), its TX to
    // `console_rx` (PA10's).
    void attach(Net& console_tx, Net& console_rx) { port_.attach_logic(console_rx, console_tx); }

    // Queues bytes to send, back to back at line rate.
    void send(const std::string& bytes);
    bool sending() const { return port_.sending(); }

    // Everything received so far; take_output() also empties it.
    const std::string& output() const { return output_; }
    std::string take_output();
    // Words whose stop bit read low at this terminal's rate (shown as '?').
    unsigned framing_errors() const { return framing_errors_; }
    // Each received byte, as it arrives.
    std::function<void(char)> on_receive;

    void advance_to(Time now) override { port_.advance_to(now); }
    Time next_event() const override { return port_.next_event(); }

private:
    void received(const UartReceived& word);

    UartPort port_;
    std::string output_;
    unsigned framing_errors_ = 0;
};

// The console pins of a chip without the board around it, each on a net of
// its own, with a terminal attached.
class ConsolePins {
public:
    ConsolePins(Stm32f103& chip, SerialTerminal& terminal);

private:
    Net tx_{"CONSOLE_TX"};
    Net rx_{"CONSOLE_RX"};
    PinLink tx_link_;
    PinLink rx_link_;
};

}  // namespace sim
