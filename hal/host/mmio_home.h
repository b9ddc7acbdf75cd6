// Register access on the host: each access is a call into the simulated chip
// attached with host_bus_attach (host_bus.h).
#pragma once

#include <cstdint>

uint32_t mmio_read(uint32_t address, unsigned size);
void mmio_write(uint32_t address, uint32_t value, unsigned size);
