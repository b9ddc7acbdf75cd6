#include "sim/world/serial_terminal.h"

namespace sim {

SerialTerminal::SerialTerminal(Scheduler& scheduler, uint32_t baud)
    : port_("serial terminal", scheduler, UartFormat{baud, 8, 'N', 1})
{
    port_.on_receive = [this](const UartReceived& word) { received(word); };
}

void SerialTerminal::send(const std::string& bytes)
{
    for (const char c : bytes) {
        port_.send(static_cast<uint8_t>(c));
    }
}

std::string SerialTerminal::take_output()
{
    std::string taken;
    taken.swap(output_);
    return taken;
}

void SerialTerminal::received(const UartReceived& word)
{
    char c = static_cast<char>(word.data);
    if (word.framing_error) {
        ++framing_errors_;
        c = '?';
    }
    output_ += c;
    if (on_receive) {
        on_receive(c);
    }
}

ConsolePins::ConsolePins(Stm32f103& chip, SerialTerminal& terminal)
    : tx_link_(chip.gpio('A'), 9, tx_), rx_link_(chip.gpio('A'), 10, rx_)
{
    chip.gpio('A').on_change = [this](unsigned pin) {
        if (pin == 9) {
            tx_link_.update();
        } else if (pin == 10) {
            rx_link_.update();
        }
    };
    terminal.attach(tx_, rx_);
}

}  // namespace sim
