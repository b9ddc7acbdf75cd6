// The Cortex-M3 system timer (SysTick): a 24-bit down counter clocked from
// the AHB clock or from AHB/8 (the STM32F103 feeds HCLK/8 as the external
// reference clock, RM0008 7.2).
//
// ARMv7-M B3.3 "The system timer, SysTick".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// ARMv7-M B3.3.2: SYST_CSR, SYST_RVR, SYST_CVR, SYST_CALIB.
constexpr mmio_register_t<uint32_t> STK_CSR() { return MMIO32(SYS_TICK_BASE + 0x00); }
constexpr mmio_register_t<uint32_t> STK_RVR() { return MMIO32(SYS_TICK_BASE + 0x04); }
constexpr mmio_register_t<uint32_t> STK_CVR() { return MMIO32(SYS_TICK_BASE + 0x08); }
constexpr mmio_register_t<uint32_t> STK_CALIB() { return MMIO32(SYS_TICK_BASE + 0x0C); }

// ARMv7-M B3.3.3: SYST_CSR. COUNTFLAG reads 1 if the counter reached 0
// since the last read, and clears on that read.
constexpr uint32_t STK_CSR_ENABLE = 1u << 0;
constexpr uint32_t STK_CSR_TICKINT = 1u << 1;
constexpr uint32_t STK_CSR_CLKSOURCE = 1u << 2;
constexpr uint32_t STK_CSR_COUNTFLAG = 1u << 16;
constexpr uint32_t STK_CSR_CLKSOURCE_AHB_DIV8 = 0;
constexpr uint32_t STK_CSR_CLKSOURCE_AHB = STK_CSR_CLKSOURCE;

// ARMv7-M B3.3.4: the reload value is 24 bits wide.
constexpr uint32_t STK_RVR_RELOAD = 0x00FFFFFF;

// ARMv7-M B3.3.6: SYST_CALIB.
constexpr uint32_t STK_CALIB_TENMS = 0x00FFFFFF;
constexpr uint32_t STK_CALIB_SKEW = 1u << 30;
constexpr uint32_t STK_CALIB_NOREF = 1u << 31;

void systick_set_reload(uint32_t value);
uint32_t systick_get_reload();
uint32_t systick_get_value();
void systick_set_clocksource(uint8_t clocksource);
// Programs clock source and reload for `freq` ticks per second from the AHB
// clock `ahb`: the AHB clock itself when the reload fits 24 bits, else AHB/8;
// false (nothing changed) when neither fits.
bool systick_set_frequency(uint32_t freq, uint32_t ahb);
void systick_counter_enable();
void systick_counter_disable();
void systick_interrupt_enable();
void systick_interrupt_disable();
// Any write to SYST_CVR clears it to 0 and clears COUNTFLAG (B3.3.5).
void systick_clear();
uint8_t systick_get_countflag();
