#include "sim/board/board.h"

#include "sim/core/error.h"

namespace sim {

Board::Board(const BoardOptions& options)
    : circuit(chip, options), serial(chip.scheduler, chip.usart1), options_(options), firmware_(options.firmware)
{
    chip.scheduler.add(serial);
    // USART1 reaches the console pins only while PA9 is its alternate output.
    chip.usart1.tx_connected = [this] { return chip.gpio('A').config(9).alternate(); };
}

void Board::power_on() { chip.processor.power_on(firmware_); }

Stop Board::run_for(Time duration) { return chip.processor.run(now() + duration, false); }

Stop Board::run_until_idle()
{
    const Stop stop = chip.processor.run(now() + options_.idle_timeout, true);
    if (stop == Stop::Limit) {
        fail("the firmware did not become idle within " + std::to_string(to_seconds(options_.idle_timeout)) + " s");
    }
    return stop;
}

void Board::type(const std::string& keys)
{
    for (char key : keys) {
        serial.send(std::string(1, key));
        run_until_idle();
    }
}

void Board::paste(const std::string& text)
{
    serial.send(text);
    run_until_idle();
}

}  // namespace sim
