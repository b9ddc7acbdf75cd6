// The Cortex-M3 vector table of the STM32F103 (68 interrupt requests).
//
// The system defines the table itself (vector_table, in firmware/), naming
// its handlers in their slots. On the chip the linker places it at the start
// of the image and the startup code points VTOR at it; on the host the
// simulated processor takes exceptions through the same table.
#pragma once

#include <cstdint>

constexpr unsigned NVIC_IRQ_COUNT = 68;

using vector_table_entry_t = void (*)();

struct vector_table_t {
    void* initial_sp_value;
    vector_table_entry_t reset;
    vector_table_entry_t nmi;
    vector_table_entry_t hard_fault;
    vector_table_entry_t memory_manage_fault;
    vector_table_entry_t bus_fault;
    vector_table_entry_t usage_fault;
    vector_table_entry_t reserved_x001c[4];
    vector_table_entry_t sv_call;
    vector_table_entry_t debug_monitor;
    vector_table_entry_t reserved_x0034;
    vector_table_entry_t pend_sv;
    vector_table_entry_t systick;
    vector_table_entry_t irq[NVIC_IRQ_COUNT];
};

// Its section, named here too: the definition may not add one the declaration lacks.
extern "C" __attribute__((section(".vectors"))) const vector_table_t vector_table;

// Provided by each home: the reset entry (startup code) and the handlers of
// the processor exceptions the system does not handle itself.
extern "C" void reset_handler();
extern "C" void blocking_handler();
extern "C" void null_handler();
// Top of the stack: from the linker script on the chip.
extern "C" uint32_t _stack;
