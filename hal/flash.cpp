// Flash access control.
#include "hal/flash.h"

void flash_set_ws(uint32_t ws)
{
    // Replaces just the three latency bits, so the prefetch and half-cycle settings survive: 0x30
    // with ws 2 becomes 0x32, and ws 9 is cut to 1.
    FLASH_ACR() = (FLASH_ACR() & ~(FLASH_ACR_LATENCY_MASK << FLASH_ACR_LATENCY_SHIFT)) |
                  ((ws & FLASH_ACR_LATENCY_MASK) << FLASH_ACR_LATENCY_SHIFT);
}

void flash_prefetch_enable() { FLASH_ACR() |= FLASH_ACR_PRFTBE; }

void flash_prefetch_disable() { FLASH_ACR() &= ~FLASH_ACR_PRFTBE; }

void flash_halfcycle_enable() { FLASH_ACR() |= FLASH_ACR_HLFCYA; }

void flash_halfcycle_disable() { FLASH_ACR() &= ~FLASH_ACR_HLFCYA; }
