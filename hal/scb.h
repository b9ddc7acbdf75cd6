// System control block of the Cortex-M3: identification, interrupt control
// and state, vector table offset, resets, sleep and exception priorities.
//
// ARMv7-M B3.2 "System Control Space", table B3-4 (SCB summary).
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

constexpr mmio_register_t<uint32_t> SCB_CPUID() { return MMIO32(SCB_BASE + 0x00); }
constexpr mmio_register_t<uint32_t> SCB_ICSR() { return MMIO32(SCB_BASE + 0x04); }
constexpr mmio_register_t<uint32_t> SCB_VTOR() { return MMIO32(SCB_BASE + 0x08); }
constexpr mmio_register_t<uint32_t> SCB_AIRCR() { return MMIO32(SCB_BASE + 0x0C); }
constexpr mmio_register_t<uint32_t> SCB_SCR() { return MMIO32(SCB_BASE + 0x10); }
constexpr mmio_register_t<uint32_t> SCB_CCR() { return MMIO32(SCB_BASE + 0x14); }
// Priority byte of system exception 4 + n (n = 0 .. 11), in SHPR1..SHPR3.
constexpr mmio_register_t<uint8_t> SCB_SHPR(unsigned n) { return MMIO8(SCB_BASE + 0x18 + n); }
constexpr mmio_register_t<uint32_t> SCB_SHCSR() { return MMIO32(SCB_BASE + 0x24); }
constexpr mmio_register_t<uint32_t> SCB_CFSR() { return MMIO32(SCB_BASE + 0x28); }
constexpr mmio_register_t<uint32_t> SCB_HFSR() { return MMIO32(SCB_BASE + 0x2C); }

// B3.2.4: ICSR.
constexpr uint32_t SCB_ICSR_VECTACTIVE = 0x1FF;
constexpr uint32_t SCB_ICSR_RETTOBASE = 1u << 11;
constexpr unsigned SCB_ICSR_VECTPENDING_SHIFT = 12;
constexpr uint32_t SCB_ICSR_VECTPENDING = 0x3FFu << 12;
constexpr uint32_t SCB_ICSR_ISRPENDING = 1u << 22;
constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;
constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
constexpr uint32_t SCB_ICSR_NMIPENDSET = 1u << 31;

// B3.2.5: VTOR. The table must be aligned to its size rounded up to a power
// of two: 16 + 68 entries, so 512 bytes on this chip.
constexpr uint32_t SCB_VTOR_TBLOFF = 0xFFFFFF80;

// B3.2.6: AIRCR. Writes are ignored unless VECTKEY holds 0x05FA.
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_ENDIANNESS = 1u << 15;
constexpr unsigned SCB_AIRCR_PRIGROUP_SHIFT = 8;
constexpr uint32_t SCB_AIRCR_PRIGROUP_MASK = 0x7u << 8;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_AIRCR_VECTCLRACTIVE = 1u << 1;
constexpr uint32_t SCB_AIRCR_VECTRESET = 1u << 0;

// B3.2.7: SCR.
constexpr uint32_t SCB_SCR_SLEEPONEXIT = 1u << 1;
constexpr uint32_t SCB_SCR_SLEEPDEEP = 1u << 2;
constexpr uint32_t SCB_SCR_SEVONPEND = 1u << 4;

// B3.2.8: CCR.
constexpr uint32_t SCB_CCR_NONBASETHRDENA = 1u << 0;
constexpr uint32_t SCB_CCR_USERSETMPEND = 1u << 1;
constexpr uint32_t SCB_CCR_UNALIGN_TRP = 1u << 3;
constexpr uint32_t SCB_CCR_DIV_0_TRP = 1u << 4;
constexpr uint32_t SCB_CCR_BFHFNMIGN = 1u << 8;
constexpr uint32_t SCB_CCR_STKALIGN = 1u << 9;

// System reset (SYSRESETREQ): the whole microcontroller restarts and the
// software-reset flag (RCC_CSR SFTRSTF) is set.
[[noreturn]] void scb_reset_system();
// Core reset (VECTRESET): only the processor restarts; peripherals and the
// reset-cause flags are left as they are.
[[noreturn]] void scb_reset_core();
// Points the processor at the vector table at `address`.
void scb_set_vector_table(uint32_t address);
