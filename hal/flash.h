// Flash memory interface: the access control register (wait states, half
// cycle access, prefetch buffer) as the clock setup needs it. Programming
// and erasing are not part of this layer.
//
// RM0008 3.3.3 "Embedded Flash memory", FLASH_ACR.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

constexpr mmio_register_t<uint32_t> FLASH_ACR() { return MMIO32(FLASH_MEM_INTERFACE_BASE + 0x00); }

// LATENCY: 0 up to 24 MHz, 1 up to 48 MHz, 2 up to 72 MHz of SYSCLK.
constexpr unsigned FLASH_ACR_LATENCY_SHIFT = 0;
constexpr uint32_t FLASH_ACR_LATENCY_MASK = 0x7;
constexpr uint32_t FLASH_ACR_LATENCY_0WS = 0x0;
constexpr uint32_t FLASH_ACR_LATENCY_1WS = 0x1;
constexpr uint32_t FLASH_ACR_LATENCY_2WS = 0x2;
constexpr uint32_t FLASH_ACR_HLFCYA = 1u << 3;
constexpr uint32_t FLASH_ACR_PRFTBE = 1u << 4;
constexpr uint32_t FLASH_ACR_PRFTBS = 1u << 5;  // read only: prefetch buffer is on

void flash_set_ws(uint32_t ws);
void flash_prefetch_enable();
void flash_prefetch_disable();
void flash_halfcycle_enable();
void flash_halfcycle_disable();
