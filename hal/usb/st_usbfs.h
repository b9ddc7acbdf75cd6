// Registers of the STM32F103 USB full-speed device peripheral and the
// layout of its packet buffer memory.
//
// RM0008 23.5 "USB registers". Only the controller driver (st_usbfs_v1.cpp)
// uses them.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 23.5.2: endpoint registers EP0R .. EP7R, one per endpoint number,
// and the common registers. The upper 16 bits read as 0.
constexpr mmio_register_t<uint32_t> USB_EPR(unsigned n) { return MMIO32(USB_DEV_FS_BASE + n * 4); }
constexpr mmio_register_t<uint32_t> USB_CNTR() { return MMIO32(USB_DEV_FS_BASE + 0x40); }
constexpr mmio_register_t<uint32_t> USB_ISTR() { return MMIO32(USB_DEV_FS_BASE + 0x44); }
constexpr mmio_register_t<uint32_t> USB_FNR() { return MMIO32(USB_DEV_FS_BASE + 0x48); }
constexpr mmio_register_t<uint32_t> USB_DADDR() { return MMIO32(USB_DEV_FS_BASE + 0x4C); }
constexpr mmio_register_t<uint32_t> USB_BTABLE() { return MMIO32(USB_DEV_FS_BASE + 0x50); }

constexpr unsigned USB_ENDPOINT_REGISTERS = 8;

// RM0008 23.5.1: CNTR.
constexpr uint32_t USB_CNTR_FRES = 1u << 0;
constexpr uint32_t USB_CNTR_PDWN = 1u << 1;
constexpr uint32_t USB_CNTR_LPMODE = 1u << 2;
constexpr uint32_t USB_CNTR_FSUSP = 1u << 3;
constexpr uint32_t USB_CNTR_RESUME = 1u << 4;
constexpr uint32_t USB_CNTR_ESOFM = 1u << 8;
constexpr uint32_t USB_CNTR_SOFM = 1u << 9;
constexpr uint32_t USB_CNTR_RESETM = 1u << 10;
constexpr uint32_t USB_CNTR_SUSPM = 1u << 11;
constexpr uint32_t USB_CNTR_WKUPM = 1u << 12;
constexpr uint32_t USB_CNTR_ERRM = 1u << 13;
constexpr uint32_t USB_CNTR_PMAOVRM = 1u << 14;
constexpr uint32_t USB_CNTR_CTRM = 1u << 15;

// RM0008 23.5.1: ISTR. The event flags are cleared by writing 0 to them;
// writing 1 leaves a flag as it is. EP_ID, DIR and CTR are read only.
constexpr uint32_t USB_ISTR_EP_ID = 0xF;
constexpr uint32_t USB_ISTR_DIR = 1u << 4;
constexpr uint32_t USB_ISTR_ESOF = 1u << 8;
constexpr uint32_t USB_ISTR_SOF = 1u << 9;
constexpr uint32_t USB_ISTR_RESET = 1u << 10;
constexpr uint32_t USB_ISTR_SUSP = 1u << 11;
constexpr uint32_t USB_ISTR_WKUP = 1u << 12;
constexpr uint32_t USB_ISTR_ERR = 1u << 13;
constexpr uint32_t USB_ISTR_PMAOVR = 1u << 14;
constexpr uint32_t USB_ISTR_CTR = 1u << 15;

// RM0008 23.5.1: FNR.
constexpr uint32_t USB_FNR_FN = 0x7FF;

// RM0008 23.5.1: DADDR.
constexpr uint32_t USB_DADDR_ADD = 0x7F;
constexpr uint32_t USB_DADDR_EF = 1u << 7;

// RM0008 23.5.1: BTABLE, the packet-memory offset of the buffer descriptor
// table (8-byte aligned).
constexpr uint32_t USB_BTABLE_MASK = 0xFFF8;

// RM0008 23.5.2: EPnR. CTR_RX and CTR_TX are cleared by writing 0 and kept
// by writing 1; DTOG_RX, DTOG_TX, STAT_RX and STAT_TX toggle where 1 is
// written and are kept by writing 0; SETUP is read only; EP_TYPE, EP_KIND
// and EA are ordinary read/write bits.
constexpr uint32_t USB_EP_CTR_RX = 1u << 15;
constexpr uint32_t USB_EP_DTOG_RX = 1u << 14;
constexpr unsigned USB_EP_STAT_RX_SHIFT = 12;
constexpr uint32_t USB_EP_STAT_RX = 0x3u << 12;
constexpr uint32_t USB_EP_SETUP = 1u << 11;
constexpr unsigned USB_EP_TYPE_SHIFT = 9;
constexpr uint32_t USB_EP_TYPE = 0x3u << 9;
constexpr uint32_t USB_EP_KIND = 1u << 8;
constexpr uint32_t USB_EP_CTR_TX = 1u << 7;
constexpr uint32_t USB_EP_DTOG_TX = 1u << 6;
constexpr unsigned USB_EP_STAT_TX_SHIFT = 4;
constexpr uint32_t USB_EP_STAT_TX = 0x3u << 4;
constexpr uint32_t USB_EP_EA = 0xF;

// EP_TYPE encodings.
constexpr uint32_t USB_EP_TYPE_BULK = 0x0;
constexpr uint32_t USB_EP_TYPE_CONTROL = 0x1;
constexpr uint32_t USB_EP_TYPE_ISO = 0x2;
constexpr uint32_t USB_EP_TYPE_INTERRUPT = 0x3;

// STAT_RX and STAT_TX encodings.
constexpr uint32_t USB_EP_STAT_DISABLED = 0x0;
constexpr uint32_t USB_EP_STAT_STALL = 0x1;
constexpr uint32_t USB_EP_STAT_NAK = 0x2;
constexpr uint32_t USB_EP_STAT_VALID = 0x3;

// RM0008 23.5.3: the buffer descriptor table, four 16-bit words per
// endpoint number in packet memory: ADDRn_TX, COUNTn_TX, ADDRn_RX, COUNTn_RX.
constexpr uint16_t USB_BTABLE_ENTRY_SIZE = 8;
constexpr uint16_t USB_BTABLE_ADDR_TX = 0;
constexpr uint16_t USB_BTABLE_COUNT_TX = 2;
constexpr uint16_t USB_BTABLE_ADDR_RX = 4;
constexpr uint16_t USB_BTABLE_COUNT_RX = 6;
// COUNTn_RX: the reception buffer's size as BL_SIZE and NUM_BLOCK (blocks of
// 2 bytes, or of 32 bytes with BL_SIZE; 32-byte blocks count from 1), and
// the number of bytes received in COUNT.
constexpr uint16_t USB_COUNT_RX_BL_SIZE = 1u << 15;
constexpr unsigned USB_COUNT_RX_NUM_BLOCK_SHIFT = 10;
constexpr uint16_t USB_COUNT_RX_COUNT = 0x3FF;

// RM0008 23.5.3: 512 bytes of packet memory, seen by the processor as
// 16-bit words each at a 32-bit aligned address.
constexpr uint16_t USB_PMA_SIZE = 512;
constexpr uint32_t USB_PMA_STRIDE = 2;  // processor bytes per packet-memory byte
