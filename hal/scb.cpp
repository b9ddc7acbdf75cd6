// SCB resets and vector table offset.
#include "hal/scb.h"

// The reset takes effect a few cycles after the write; until then the core
// keeps reading AIRCR, so the wait is a register access, never a bare spin.
[[noreturn]] static void scb_wait_for_reset()
{
    for (;;) {
        static_cast<void>(static_cast<uint32_t>(SCB_AIRCR()));
    }
}

void scb_reset_system()
{
    SCB_AIRCR() = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    scb_wait_for_reset();
}

void scb_reset_core()
{
    SCB_AIRCR() = SCB_AIRCR_VECTKEY | SCB_AIRCR_VECTRESET;
    scb_wait_for_reset();
}

void scb_set_vector_table(uint32_t address) { SCB_VTOR() = address & SCB_VTOR_TBLOFF; }
