// Debug MCU registers: the device identity code and the debug freeze bits.
//
// RM0008 31.6 "MCU debug component (DBGMCU)".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

constexpr mmio_register_t<uint32_t> DBGMCU_IDCODE() { return MMIO32(DBGMCU_BASE + 0x00); }
constexpr mmio_register_t<uint32_t> DBGMCU_CR() { return MMIO32(DBGMCU_BASE + 0x04); }

// IDCODE: DEV_ID 0x414 is the high-density line. Early silicon reads 0 here
// unless a debugger is attached (device errata), so 0 is no proof of a fault.
constexpr uint32_t DBGMCU_IDCODE_DEV_ID_MASK = 0xFFF;
constexpr unsigned DBGMCU_IDCODE_REV_ID_SHIFT = 16;
constexpr uint32_t DBGMCU_IDCODE_REV_ID_MASK = 0xFFFFu << 16;
constexpr uint32_t DBGMCU_IDCODE_DEV_ID_HIGH_DENSITY = 0x414;

// CR: keep clocks in low-power modes, stop counters while the core is halted.
constexpr uint32_t DBGMCU_CR_SLEEP = 1u << 0;
constexpr uint32_t DBGMCU_CR_STOP = 1u << 1;
constexpr uint32_t DBGMCU_CR_STANDBY = 1u << 2;
constexpr uint32_t DBGMCU_CR_IWDG_STOP = 1u << 8;
constexpr uint32_t DBGMCU_CR_WWDG_STOP = 1u << 9;
constexpr uint32_t DBGMCU_CR_TIM1_STOP = 1u << 10;
constexpr uint32_t DBGMCU_CR_TIM2_STOP = 1u << 11;
constexpr uint32_t DBGMCU_CR_TIM5_STOP = 1u << 18;
