/*
 * Plays a terminal at the far end of a USART: queued bytes go out as 8N1 frames when time reaches
 * next_event(), and frames the USART transmits come back through on_transmit into output_.
 * busy_until_ holds the end of the last frame sent, so the next one cannot start before it.
 */
#include "sim/world/serial_terminal.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

SerialTerminal::SerialTerminal(Scheduler& scheduler, Usart& usart, uint32_t baud)
    : scheduler_(scheduler), usart_(usart), bit_time_(kTicksPerSecond / baud)
{
    usart_.on_transmit = [this](const UartFrame& frame, Time) { received(frame); };
}

void SerialTerminal::send(const std::string& bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }

std::string SerialTerminal::take_output()
{
    std::string taken;
    taken.swap(output_);
    return taken;
}

// After an idle spell busy_until_ lies in the past, so the maximum makes a queued byte due now.
Time SerialTerminal::next_event() const { return queue_.empty() ? kNever : std::max(busy_until_, scheduler_.now()); }

void SerialTerminal::advance_to(Time now)
{
    while (!queue_.empty() && busy_until_ <= now) {
        const Time start = std::max(busy_until_, now);
        UartFrame frame;
        frame.bits = static_cast<uint8_t>(queue_.front());
        frame.bit_count = 8;
        frame.bit_time = bit_time_;
        frame.stop_bits = 1;
        queue_.pop_front();
        usart_.receive(frame, start);
        busy_until_ = start + frame.duration();
    }
}

// The terminal's own receiver takes 8N1 frames within the usual tolerance
// of its rate; anything else is a framing error, shown as '?'.
void SerialTerminal::received(const UartFrame& frame)
{
    const double ratio = static_cast<double>(frame.bit_time) / static_cast<double>(bit_time_);
    char c = '?';
    // A frame 3 % off the rate still decodes; at twice the bit time the ratio is 2 and it becomes
    // '?'.
    if (frame.bit_count == 8 && ratio > 0.96 && ratio < 1.04) {
        c = static_cast<char>(frame.bits & 0xff);
    } else {
        ++framing_errors_;
    }
    output_ += c;
    if (on_receive) {
        on_receive(c);
    }
}

}  // namespace sim
