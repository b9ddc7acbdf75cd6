// Cortex-M primitives on the host: calls into the simulated processor.
#pragma once

void __WFI();
void cm_disable_interrupts();
void cm_enable_interrupts();
[[noreturn]] void cm_halt();
