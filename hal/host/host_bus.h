// The narrow interface between the hardware layer on the host and the
// simulated chip. It carries plain integers only: the simulator fills it in,
// the hardware layer calls it; neither includes the other's headers.
#pragma once

#include <cstdint>

struct host_bus_t {
    void* context;
    uint32_t (*read)(void* context, uint32_t address, unsigned size);
    void (*write)(void* context, uint32_t address, uint32_t value, unsigned size);
    // Cortex-M primitives: wait for interrupt, PRIMASK set/clear, halt.
    void (*wait_for_interrupt)(void* context);
    void (*interrupt_mask)(void* context, bool masked);
    void (*halt)(void* context, const char* reason);  // never returns
};

// Attaches the simulated chip the hardware layer talks to (null detaches).
extern "C" void host_bus_attach(const host_bus_t* bus);
