// The system's own modules called directly by a test on a simulated chip:
// the test's thread is the processor, and interrupts are taken through the
// system's vector table at register accesses and wait-for-interrupt.
#pragma once

#include <gtest/gtest.h>

#include "hal/host/host_bus.h"
#include "hal/vector.h"
#include "sim/chip/stm32f103.h"
#include "sim/native/processor.h"
#include "sim/world/serial_terminal.h"

class ChipTest : public ::testing::Test {
protected:
    ChipTest() : serial(chip.scheduler, chip.usart1)
    {
        chip.scheduler.add(serial);
        chip.usart1.tx_connected = [this] { return chip.gpio('A').config(9).alternate(); };
        chip.attach(processor);
        processor.attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
    }
    ~ChipTest() override { host_bus_attach(nullptr); }

    sim::Stm32f103 chip;
    sim::Processor processor{chip.scheduler, chip.bus, chip.nvic, chip.rcc};
    sim::SerialTerminal serial;
};
