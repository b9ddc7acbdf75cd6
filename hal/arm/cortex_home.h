// Cortex-M primitives on the chip.
#pragma once

inline void __WFI() { __asm__ volatile("wfi"); }

inline void cm_disable_interrupts() { __asm__ volatile("cpsid i" ::: "memory"); }

inline void cm_enable_interrupts() { __asm__ volatile("cpsie i" ::: "memory"); }

// Stops the program for good: interrupts masked, the core asleep. Only a
// reset (or the debugger) gets it out.
[[noreturn]] inline void cm_halt()
{
    cm_disable_interrupts();
    for (;;) {
        __WFI();
    }
}
