// The system's vector table: its own handlers in their slots, every other
// interrupt request on the shared redirection entry.
#include "global.h"
#include "hal/nvic.h"
#include "hal/vector.h"
#include "lib/interrupt.h"
#include "lib/onewire_master.h"
#include "lib/uart.h"
#include "lib/usb_cdcacm.h"
#include "lib/zapgoblin_global.h"

namespace {

// Builds the whole interrupt table at compile time: the core exceptions get their handlers, each
// irq slot gets the shared entry, and a few slots are then given dedicated handlers. The result is
// the constant vector_table in section .vectors, whose address the reset code passes to
// scb_set_vector_table.
constexpr vector_table_t make_vector_table()
{
    vector_table_t table{};
    table.initial_sp_value = &_stack;
    table.reset = reset_handler;
    table.nmi = null_handler;
    table.hard_fault = blocking_handler;
    table.memory_manage_fault = blocking_handler;
    table.bus_fault = blocking_handler;
    table.usage_fault = blocking_handler;
    table.sv_call = null_handler;
    table.debug_monitor = null_handler;
    table.pend_sv = null_handler;
    table.systick = zg::sys_tick_handler;
    for (vector_table_entry_t& entry : table.irq) {
        entry = zg::isr_handler;
    }
    // Must come after the loop, which would otherwise overwrite these slots with zg::isr_handler.
    table.irq[NVIC_USB_LP_CAN_RX0_IRQ] = zg::usb_lp_can_rx0_isr;
    table.irq[NVIC_TIM1_UP_IRQ] = zg::tim1_up_isr;
    table.irq[NVIC_USART1_IRQ] = zg::usart1_isr;
    table.irq[NVIC_TIM5_IRQ] = zg::tim5_isr;
    return table;
}

}  // namespace

extern "C"
    __attribute__((section(".vectors"), used, visibility("default"))) constinit const vector_table_t vector_table =
        make_vector_table();
