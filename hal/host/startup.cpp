// Startup code on the host. Memory needs no initialisation: the simulator
// loads a fresh copy of the firmware module for every reset, so all variables
// start at their initial values. The handlers are those of the chip.
#include <cstdint>

#include "hal/cortex.h"
#include "hal/entry.h"
#include "hal/vector.h"

// Stands in for the linker script's top of stack, so that the vector table's
// first entry links; the simulated processor gives the firmware its own stack.
extern "C" {
uint32_t _stack = 0;
}

extern "C" void reset_handler() { zg::main(); }

extern "C" void blocking_handler() { cm_halt(); }

extern "C" void null_handler() {}
