// The shared entry of every interrupt request without a handler of its own:
// it dispatches through a table in RAM and halts when nothing is stored.
#pragma once

#include "hal/vector.h"

namespace zg {

// Store a handler for request n before enabling request n; it is called in
// interrupt context and must clear the interrupt's cause.
extern vector_table_entry_t interrupt_table[NVIC_IRQ_COUNT];

extern "C" void isr_handler();

}  // namespace zg
