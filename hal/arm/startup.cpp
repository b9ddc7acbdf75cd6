// Startup code on the chip: the reset entry and the default exception
// handlers. The vector table itself is the system's (vector_table, placed
// first in flash by the linker script).
#include <cstdint>

#include "hal/cortex.h"
#include "hal/entry.h"
#include "hal/scb.h"
#include "hal/vector.h"

// Symbols of the linker script: initial values of .data in flash, .data and
// .bss in RAM.
extern "C" uint32_t _data_loadaddr;
extern "C" uint32_t _data;
extern "C" uint32_t _edata;
extern "C" uint32_t _bss;
extern "C" uint32_t _ebss;

// Runs before memory is initialised, so it uses no initialised variable.
// The table of constructors stays empty: the system has no static constructors.
extern "C" void reset_handler()
{
    const uint32_t* source = &_data_loadaddr;
    for (uint32_t* word = &_data; word < &_edata; word++) {
        *word = *source++;
    }
    for (uint32_t* word = &_bss; word < &_ebss; word++) {
        *word = 0;
    }
    // The bootloader's table is still active: use ours from here on.
    scb_set_vector_table(reinterpret_cast<uint32_t>(&vector_table));
    zg::main();
}

// Faults and unexpected exceptions stop the program where they happened.
extern "C" void blocking_handler() { cm_halt(); }

extern "C" void null_handler() {}
