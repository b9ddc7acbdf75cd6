// Host backend of the register access primitive and the Cortex-M primitives.
#include "host_bus.h"

#include <cstdio>
#include <cstdlib>

#include "hal/cortex.h"
#include "hal/mmio.h"

namespace {

// Borrowed, not copied: the table must stay alive while attached, and later changes to its fields
// take effect at once.
const host_bus_t* attached_bus = nullptr;

const host_bus_t& bus()
{
    // Register accesses and processor primitives fetch the table through here, so a detached call
    // ends with a message, not a null dereference.
    if (attached_bus == nullptr) {
        std::fprintf(stderr, "hardware layer: register access with no simulated chip attached\n");
        std::abort();
    }
    return *attached_bus;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void host_bus_attach(const host_bus_t* new_bus)
{
    attached_bus = new_bus;
}

uint32_t mmio_read(uint32_t address, unsigned size) { return bus().read(bus().context, address, size); }

void mmio_write(uint32_t address, uint32_t value, unsigned size) { bus().write(bus().context, address, value, size); }

void __WFI() { bus().wait_for_interrupt(bus().context); }

void cm_disable_interrupts() { bus().interrupt_mask(bus().context, true); }

void cm_enable_interrupts() { bus().interrupt_mask(bus().context, false); }

void cm_halt()
{
    // The callback must not return: control would then reach the unreachable marker, which is
    // undefined behaviour.
    bus().halt(bus().context, "halted");
    __builtin_unreachable();
}
