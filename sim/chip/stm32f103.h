// The STM32F103RC as the ZapGoblin board carries it: the Cortex-M3 core with
// its system peripherals and the STM32 peripheral models on one bus, under
// one scheduler, wired to their clocks, request lines and resets.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip/adc.h"
#include "sim/chip/bus.h"
#include "sim/chip/cpu.h"
#include "sim/chip/dac.h"
#include "sim/chip/flash.h"
#include "sim/chip/gpio.h"
#include "sim/chip/i2c.h"
#include "sim/chip/nvic.h"
#include "sim/chip/pin_mux.h"
#include "sim/chip/rcc.h"
#include "sim/chip/scb.h"
#include "sim/chip/scheduler.h"
#include "sim/chip/signature.h"
#include "sim/chip/spi.h"
#include "sim/chip/systick.h"
#include "sim/chip/timer.h"
#include "sim/chip/usart.h"
#include "sim/chip/usb.h"

namespace sim {

class Stm32f103 {
    // First: the pin multiplexer takes the ports when it is built.
    std::array<std::unique_ptr<Gpio>, 7> gpios_;

public:
    Stm32f103();
    Stm32f103(const Stm32f103&) = delete;
    Stm32f103& operator=(const Stm32f103&) = delete;

    Time now() const { return scheduler.now(); }
    Gpio& gpio(char port) { return *gpios_.at(static_cast<size_t>(port - 'A')); }

    // The core that runs the firmware (owned elsewhere): reset requests go
    // to it, and it hands the resets of the models back here.
    void attach(Cpu& core);
    Cpu& cpu() const { return *cpu_; }

    // Warnings the models raise (an access to a block whose clock is off ...).
    std::function<void(const std::string&)> on_warning;

    Scheduler scheduler;
    Bus bus;
    Nvic nvic;
    Scb scb;
    Flash flash;
    Rcc rcc;
    SysTick systick;
    Afio afio;
    Usart usart1;
    Usart usart2;
    Usart usart3;
    Adc adc1;
    Dac dac;
    Timer tim1;
    Timer tim2;
    Timer tim5;
    I2c i2c1;
    I2c i2c2;
    Spi spi2;
    UsbPacketMemory usb_memory;
    UsbFs usb;
    Signature signature;
    Dbgmcu dbgmcu;
    // Who drives each alternate-function output and who hears each input.
    PinMux pins;

private:
    void map(Peripheral& peripheral);  // on the bus only
    void add(Peripheral& peripheral);  // on the bus and in the scheduler
    void gate(GatedPeripheral& peripheral, ClockBus bus, unsigned bit);
    bool reset(ResetKind kind);
    void reset_peripheral(ClockBus bus, unsigned bit);
    void warn(const std::string& message);
    void update_debug_pins();
    struct I2cPlace {
        unsigned scl_pin;
        std::function<bool()> routed;  // empty: always
    };
    void wire_i2c(I2c& i2c, std::vector<I2cPlace> places);
    void wire_usart(Usart& usart, char port, unsigned tx, unsigned rx, std::optional<unsigned> rts,
                    std::optional<unsigned> cts);
    void wire_spi2();
    void feed_tim2_ch4();
    std::array<Gpio*, 7> ports();

    Cpu* cpu_ = nullptr;
};

}  // namespace sim
