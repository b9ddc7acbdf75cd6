// Digital-to-analog converter of the STM32F103: the two 12-bit channels
// (PA4, PA5), their output buffers, triggers and data holding registers. The
// instance is DAC1 (memorymap.h).
//
// RM0008 12.5 "DAC registers". Not covered yet: noise and triangle waves, DMA.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 12.5.1 .. 12.5.14: register offsets.
constexpr mmio_register_t<uint32_t> DAC_CR(uint32_t dac) { return MMIO32(dac + 0x00); }
constexpr mmio_register_t<uint32_t> DAC_SWTRIGR(uint32_t dac) { return MMIO32(dac + 0x04); }
constexpr mmio_register_t<uint32_t> DAC_DHR12R1(uint32_t dac) { return MMIO32(dac + 0x08); }
constexpr mmio_register_t<uint32_t> DAC_DHR12L1(uint32_t dac) { return MMIO32(dac + 0x0C); }
constexpr mmio_register_t<uint32_t> DAC_DHR8R1(uint32_t dac) { return MMIO32(dac + 0x10); }
constexpr mmio_register_t<uint32_t> DAC_DHR12R2(uint32_t dac) { return MMIO32(dac + 0x14); }
constexpr mmio_register_t<uint32_t> DAC_DHR12L2(uint32_t dac) { return MMIO32(dac + 0x18); }
constexpr mmio_register_t<uint32_t> DAC_DHR8R2(uint32_t dac) { return MMIO32(dac + 0x1C); }
constexpr mmio_register_t<uint32_t> DAC_DOR1(uint32_t dac) { return MMIO32(dac + 0x2C); }
constexpr mmio_register_t<uint32_t> DAC_DOR2(uint32_t dac) { return MMIO32(dac + 0x30); }

// RM0008 12.5.1: CR. Channel 2's bits are channel 1's shifted by 16.
constexpr unsigned DAC_CR_CHANNEL2_SHIFT = 16;
constexpr uint32_t DAC_CR_EN1 = 1u << 0;
constexpr uint32_t DAC_CR_BOFF1 = 1u << 1;  // 1: output buffer disabled
constexpr uint32_t DAC_CR_TEN1 = 1u << 2;
constexpr unsigned DAC_CR_TSEL1_SHIFT = 3;
constexpr uint32_t DAC_CR_TSEL1_MASK = 0x7u << 3;
constexpr uint32_t DAC_CR_TSEL1_SW = 0x7u << 3;  // software trigger
constexpr uint32_t DAC_CR_WAVE1_MASK = 0x3u << 6;
constexpr uint32_t DAC_CR_EN2 = DAC_CR_EN1 << DAC_CR_CHANNEL2_SHIFT;
constexpr uint32_t DAC_CR_BOFF2 = DAC_CR_BOFF1 << DAC_CR_CHANNEL2_SHIFT;
constexpr uint32_t DAC_CR_TEN2 = DAC_CR_TEN1 << DAC_CR_CHANNEL2_SHIFT;
constexpr unsigned DAC_CR_TSEL2_SHIFT = DAC_CR_TSEL1_SHIFT + DAC_CR_CHANNEL2_SHIFT;
constexpr uint32_t DAC_CR_TSEL2_MASK = DAC_CR_TSEL1_MASK << DAC_CR_CHANNEL2_SHIFT;
constexpr uint32_t DAC_CR_TSEL2_SW = DAC_CR_TSEL1_SW << DAC_CR_CHANNEL2_SHIFT;
constexpr uint32_t DAC_CR_WAVE2_MASK = DAC_CR_WAVE1_MASK << DAC_CR_CHANNEL2_SHIFT;

// RM0008 12.5.2: SWTRIGR, cleared by hardware once the data is taken.
constexpr uint32_t DAC_SWTRIGR_SWTRIG1 = 1u << 0;
constexpr uint32_t DAC_SWTRIGR_SWTRIG2 = 1u << 1;

constexpr uint32_t DAC_DHR12_MASK = 0xFFF;
constexpr uint32_t DAC_DHR8_MASK = 0xFF;
constexpr unsigned DAC_DHR12L_SHIFT = 4;

enum dac_channel : uint8_t {
    DAC_CHANNEL1 = 1,
    DAC_CHANNEL2 = 2,
    DAC_CHANNEL_BOTH = 3,
};

// Format of the value given to dac_load_data_buffer_single.
enum dac_align : uint8_t {
    DAC_ALIGN_RIGHT8,
    DAC_ALIGN_RIGHT12,
    DAC_ALIGN_LEFT12,
};

void dac_enable(uint32_t dac, dac_channel channel);
void dac_disable(uint32_t dac, dac_channel channel);
void dac_buffer_enable(uint32_t dac, dac_channel channel);
void dac_buffer_disable(uint32_t dac, dac_channel channel);
// Adds trigger selection and enable bits (DAC_CR_TSELx_*, DAC_CR_TENx) for
// one or both channels; the other CR bits stay.
void dac_set_trigger_source(uint32_t dac, uint32_t trigger);
// Writes `data` in `align` format to the holding register of channel 1 or 2.
void dac_load_data_buffer_single(uint32_t dac, uint16_t data, dac_align align, dac_channel channel);
void dac_software_trigger(uint32_t dac, dac_channel channel);
