#include "lib/interrupt.h"

#include "hal/cortex.h"
#include "hal/nvic.h"

namespace zg {

vector_table_entry_t interrupt_table[NVIC_IRQ_COUNT] = {};

extern "C" void isr_handler()
{
    // All requests share one priority, so at most one is active: the lowest
    // set bit of the first non-zero active-bit register names it.
    for (uint8_t bank = 0; bank < 3; bank++) {
        const uint32_t active = NVIC_IABR(bank);
        if (active == 0) {
            continue;
        }
        const uint32_t irq = bank * 32u + static_cast<uint32_t>(__builtin_ctz(active));
        if (irq >= NVIC_IRQ_COUNT || interrupt_table[irq] == nullptr) {
            cm_halt();
        }
        interrupt_table[irq]();
        return;
    }
    cm_halt();
}

}  // namespace zg
