// A terminal on the board's serial console pins (USART1 TX on PA9, RX on
// PA10): it sends what is typed as 8N1 frames at its own rate, one after the
// other, and collects the bytes that arrive.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/usart.h"

namespace sim {

class SerialTerminal : public Clocked {
public:
    SerialTerminal(Scheduler& scheduler, Usart& usart, uint32_t baud = 921600);

    // Queues bytes to send, back to back at line rate.
    void send(const std::string& bytes);
    bool sending() const { return !queue_.empty() || busy_until_ > scheduler_.now(); }

    // Everything received so far; take_output() also empties it.
    const std::string& output() const { return output_; }
    std::string take_output();
    // Frames that did not decode as 8N1 at this terminal's rate.
    unsigned framing_errors() const { return framing_errors_; }
    // Each received byte, as it arrives.
    std::function<void(char)> on_receive;

    void advance_to(Time now) override;
    Time next_event() const override;

private:
    void received(const UartFrame& frame);

    Scheduler& scheduler_;
    Usart& usart_;
    Time bit_time_;
    std::deque<char> queue_;
    Time busy_until_ = 0;
    std::string output_;
    unsigned framing_errors_ = 0;
};

}  // namespace sim
