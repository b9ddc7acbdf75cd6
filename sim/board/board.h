// The ZapGoblin board in the simulator: the chip, the firmware it runs, and
// the terminal on its serial console. Tests and zapgoblin-sim drive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/ssd1306.h"
#include "sim/board/zapgoblin_circuit.h"
#include "sim/chip/stm32f103.h"
#include "sim/native/firmware.h"
#include "sim/native/processor.h"
#include "sim/world/devices.h"
#include "sim/world/serial_terminal.h"
#include "sim/world/usb_host.h"

namespace sim {

#ifndef ZG_FIRMWARE_MODULE
#define ZG_FIRMWARE_MODULE "zapgoblin_firmware.so"
#endif

// The circuit's options (flavour, hardware version, external LV, faults)
// and how to run the firmware.
struct BoardOptions : CircuitOptions {
    // The native firmware module, or the ARM image (an ELF file), which then
    // runs on the instruction-set emulator.
    std::string firmware = ZG_FIRMWARE_MODULE;
    // How long the firmware may stay busy before waiting for it to become
    // idle is an error.
    Time idle_timeout = seconds(60);
    // The OLED module on I2C1; without it the I2C1 nets carry only their pull-ups.
    bool display = true;
    // Where type(), paste() and take_output() meet the console: the serial
    // terminal, or the terminal program on the USB host's CDC-ACM port.
    enum class Console { Serial, Usb } console = Console::Serial;
    // The USB cable to the simulated host is plugged in.
    bool usb_plugged = true;
    // Devices attached to the connectors, in order (parse_device).
    std::vector<DeviceAttach> devices;
};

// The capacitance assumed on each I2C line (board traces, pins, targets),
// for the rise time of SCL: 0.85 R C from 30 % to 70 % of the supply.
constexpr double kI2cBusFarads = 50e-12;

class Board {
public:
    explicit Board(const BoardOptions& options = {});

    void power_on();
    Time now() const { return chip.now(); }
    // The core running the firmware.
    Cpu& cpu() { return *cpu_; }
    const Cpu& cpu() const { return *cpu_; }

    // Runs for `duration` of virtual time.
    Stop run_for(Time duration);
    // Runs until the firmware is idle; fails past the idle timeout.
    Stop run_until_idle();
    // Types as a patient user: a key at a time, each once the firmware has
    // taken the previous one and answered it. Stops when the firmware does
    // (a halt, the bootloader); returns how many keys were typed.
    size_t type(const std::string& keys);
    // Sends text at line rate, as a paste arrives, or a character every
    // `delay` as a terminal program with a per-character delay pastes, then
    // waits for idle.
    void paste(const std::string& text, Time delay = 0);
    // Sends keys to the console without waiting.
    void send(const std::string& keys);
    // The console's output since the last call.
    std::string take_output();
    // D+ as the host sees it: the board's 1.5 kΩ pull-up, unless PA12 is a
    // general-purpose output driving low while the USB transceiver is off
    // (while on, the transceiver owns PA11/PA12 whatever their configuration).
    bool usb_dp_pulled_up();

    Stm32f103 chip;
    ZapGoblinCircuit circuit;
    SerialTerminal serial;
    usb::Host usb_host;
    // The SSD1306 on I2C1 at 0x3C, or null when no display is fitted.
    std::unique_ptr<Ssd1306> display;
    // What options.devices attached, in their order.
    std::vector<std::unique_ptr<Device>> devices;

private:
    BoardOptions options_;
    FirmwareModule firmware_;
    std::unique_ptr<Cpu> cpu_;
};

}  // namespace sim
