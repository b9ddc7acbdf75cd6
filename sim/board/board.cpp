/*
 * Builds a simulated board around one chip and runs its firmware. The constructor picks the Cpu by
 * the kind of firmware file, then ties the terminal, USB host, display and attached devices to the
 * chip and its circuit. After power_on(), run_for() and run_until_idle() hand the Cpu an absolute
 * deadline, and type() and paste() alternate sending with such runs. Input and output take the
 * same console, chosen by options_.console.
 */
#include "sim/board/board.h"

#include "sim/arm/arm_cpu.h"

#include "sim/chip/error.h"

#include <cmath>

namespace sim {

namespace {

// "2 s", "500 ms", "10 us": the largest unit the duration is a whole number of.
std::string format_duration(Time duration)
{
    struct Unit {
        Time ticks;
        const char* name;
    };
    constexpr Unit kUnits[] = {{seconds(1), "s"}, {milliseconds(1), "ms"}, {microseconds(1), "us"}};
    for (const Unit& unit : kUnits) {
        // Zero divides by every unit and reads "0 s"; 1500 ms is no whole number of seconds and
        // reads "1500 ms".
        if (duration % unit.ticks == 0) {
            return std::to_string(duration / unit.ticks) + " " + unit.name;
        }
    }
    return std::to_string(duration / microseconds(1)) + " us";
}

}  // namespace

// The Processor keeps to &firmware_, so firmware_ must stay declared before cpu_ in the class:
// members are built in that order and destroyed in reverse.
Board::Board(const BoardOptions& options)
    : circuit(chip, options), serial(chip.scheduler, chip.usart1), usb_host(chip.scheduler), options_(options),
      firmware_(options.firmware),
      cpu_(ElfImage::is_arm_elf(options.firmware)
               ? std::unique_ptr<Cpu>(std::make_unique<ArmCpu>(chip, options.firmware))
               : std::make_unique<Processor>(chip.scheduler, chip.bus, chip.nvic, chip.rcc, &firmware_))
{
    chip.attach(*cpu_);
    chip.scheduler.add(serial);
    chip.scheduler.add(usb_host);
    usb_host.connect(chip.usb, [this] { return usb_dp_pulled_up(); });
    if (!options.usb_plugged) {
        usb_host.unplug(now());
    }
    if (options.console == BoardOptions::Console::Usb) {
        usb_host.open();  // a terminal program that opens the port whenever the device is there
    }
    // USART1 reaches the console pins only while PA9 is its alternate output.
    chip.usart1.tx_connected = [this] { return chip.gpio('A').config(9).alternate(); };

    // SCL rises through what pulls it up now, into the bus capacitance.
    auto rise_time = [](const Net& net) {
        // The factor is ln(0.7 / 0.3): 4.7 kΩ and 50 pF give about 199 ns. A net without a source
        // has infinite ohms, which llround cannot convert, hence the zero.
        const double seconds = 0.8473 * net.ohms() * kI2cBusFarads;
        return std::isfinite(seconds) ? static_cast<Time>(std::llround(seconds * kTicksPerSecond)) : Time{0};
    };
    // The net is looked up at each call, so a changed pull-up counts at once; rise_time is
    // captured by value because it is local to the constructor.
    chip.i2c1.scl_rise_time = [this, rise_time] { return rise_time(circuit.net("I2C1_SCL")); };
    chip.i2c2.scl_rise_time = [this, rise_time] { return rise_time(circuit.net("IO6")); };
    if (options.display) {
        display = std::make_unique<Ssd1306>(chip.scheduler, circuit.net("I2C1_SCL"), circuit.net("I2C1_SDA"));
        display->warn = [this](const std::string& message) {
            if (chip.on_warning) {
                chip.on_warning(message);
            }
        };
    }
    // Attached last, since each attach function receives the board and may use whatever was built
    // above.
    for (const DeviceAttach& attach : options.devices) {
        devices.push_back(attach(*this));
    }
}

void Board::power_on() { cpu_->power_on(); }

Stop Board::run_for(Time duration) { return cpu_->run(now() + duration, false); }

Stop Board::run_until_idle()
{
    const Stop stop = cpu_->run(now() + options_.idle_timeout, true);
    // Limit here means the deadline came before idleness; other reasons to stop go back to the
    // caller.
    if (stop == Stop::Limit) {
        fail("the firmware did not become idle within " + format_duration(options_.idle_timeout));
    }
    return stop;
}

bool Board::usb_dp_pulled_up()
{
    Gpio& port = chip.gpio('A');
    const PinConfig config = port.config(12);
    const bool held_low = config.output() && !config.alternate() && port.drive(12) == PinDrive::Low;
    return chip.usb.transceiver_on() || !held_low;
}

std::string Board::take_output()
{
    return options_.console == BoardOptions::Console::Usb ? usb_host.take_output() : serial.take_output();
}

void Board::send(const std::string& keys)
{
    if (options_.console == BoardOptions::Console::Usb) {
        usb_host.send(keys);
    } else {
        serial.send(keys);
    }
}

size_t Board::type(const std::string& keys)
{
    size_t typed = 0;
    while (typed < keys.size() && cpu().running()) {
        // The key counts before the firmware reacts to it: if "b" of "abc" halts the firmware, the
        // result is 2.
        send(std::string(1, keys[typed++]));
        run_until_idle();
    }
    return typed;
}

void Board::paste(const std::string& text, Time delay)
{
    if (delay == 0) {
        send(text);
    } else {
        // The delay also follows the last character, so three characters at 5 ms take 15 ms before
        // the wait for idle.
        for (char c : text) {
            send(std::string(1, c));
            run_for(delay);
        }
    }
    run_until_idle();
}

}  // namespace sim
