// Device electronic signature: the flash size and the 96-bit unique device
// ID, factory-programmed in system memory.
//
// RM0008 30.1 "Memory size register", 30.2 "Unique device ID register".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// Flash size in KiB (16-bit read only). A blank 0xFFFF means a defective part.
constexpr mmio_register_t<uint16_t> DESIG_FLASH_SIZE() { return MMIO16(DESIG_FLASH_SIZE_BASE); }
// Unique ID bits 31:0, 63:32 and 95:64.
constexpr mmio_register_t<uint32_t> DESIG_UNIQUE_ID0() { return MMIO32(DESIG_UNIQUE_ID_BASE + 0x0); }
constexpr mmio_register_t<uint32_t> DESIG_UNIQUE_ID1() { return MMIO32(DESIG_UNIQUE_ID_BASE + 0x4); }
constexpr mmio_register_t<uint32_t> DESIG_UNIQUE_ID2() { return MMIO32(DESIG_UNIQUE_ID_BASE + 0x8); }

uint16_t desig_get_flash_size();
// The three unique-ID words in address order: result[0] from 0x1FFFF7E8,
// result[1] from 0x1FFFF7EC, result[2] from 0x1FFFF7F0.
void desig_get_unique_id(uint32_t result[3]);
