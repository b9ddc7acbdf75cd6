// Analog-to-digital converter ADC1..3 of the STM32F103: power and
// calibration, single conversions of a regular sequence started by software,
// sample times, the temperature sensor and internal reference channels. The
// ADC instances (ADC1 ...) are in memorymap.h.
//
// RM0008 11.12 "ADC registers". Not covered yet: scan, continuous and
// discontinuous conversion, injected channels, the analog watchdog, DMA,
// external triggers and the dual modes.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 11.12.1 .. 11.12.15: register offsets.
constexpr mmio_register_t<uint32_t> ADC_SR(uint32_t adc) { return MMIO32(adc + 0x00); }
constexpr mmio_register_t<uint32_t> ADC_CR1(uint32_t adc) { return MMIO32(adc + 0x04); }
constexpr mmio_register_t<uint32_t> ADC_CR2(uint32_t adc) { return MMIO32(adc + 0x08); }
constexpr mmio_register_t<uint32_t> ADC_SMPR1(uint32_t adc) { return MMIO32(adc + 0x0C); }
constexpr mmio_register_t<uint32_t> ADC_SMPR2(uint32_t adc) { return MMIO32(adc + 0x10); }
constexpr mmio_register_t<uint32_t> ADC_HTR(uint32_t adc) { return MMIO32(adc + 0x24); }
constexpr mmio_register_t<uint32_t> ADC_LTR(uint32_t adc) { return MMIO32(adc + 0x28); }
constexpr mmio_register_t<uint32_t> ADC_SQR1(uint32_t adc) { return MMIO32(adc + 0x2C); }
constexpr mmio_register_t<uint32_t> ADC_SQR2(uint32_t adc) { return MMIO32(adc + 0x30); }
constexpr mmio_register_t<uint32_t> ADC_SQR3(uint32_t adc) { return MMIO32(adc + 0x34); }
constexpr mmio_register_t<uint32_t> ADC_JSQR(uint32_t adc) { return MMIO32(adc + 0x38); }
constexpr mmio_register_t<uint32_t> ADC_DR(uint32_t adc) { return MMIO32(adc + 0x4C); }

// RM0008 11.12.1: status flags, cleared by writing 0 (EOC also by reading DR).
constexpr uint32_t ADC_SR_AWD = 1u << 0;
constexpr uint32_t ADC_SR_EOC = 1u << 1;
constexpr uint32_t ADC_SR_JEOC = 1u << 2;
constexpr uint32_t ADC_SR_JSTRT = 1u << 3;
constexpr uint32_t ADC_SR_STRT = 1u << 4;

// RM0008 11.12.2: CR1.
constexpr uint32_t ADC_CR1_EOCIE = 1u << 5;
constexpr uint32_t ADC_CR1_SCAN = 1u << 8;
constexpr uint32_t ADC_CR1_DISCEN = 1u << 11;
constexpr uint32_t ADC_CR1_JDISCEN = 1u << 12;
constexpr unsigned ADC_CR1_DISCNUM_SHIFT = 13;
constexpr uint32_t ADC_CR1_DISCNUM_MASK = 0x7u << 13;

// RM0008 11.12.3: CR2.
constexpr uint32_t ADC_CR2_ADON = 1u << 0;
constexpr uint32_t ADC_CR2_CONT = 1u << 1;
constexpr uint32_t ADC_CR2_CAL = 1u << 2;
constexpr uint32_t ADC_CR2_RSTCAL = 1u << 3;
constexpr uint32_t ADC_CR2_DMA = 1u << 8;
constexpr uint32_t ADC_CR2_ALIGN = 1u << 11;
constexpr unsigned ADC_CR2_EXTSEL_SHIFT = 17;
constexpr uint32_t ADC_CR2_EXTSEL_MASK = 0x7u << 17;
constexpr uint32_t ADC_CR2_EXTTRIG = 1u << 20;
constexpr uint32_t ADC_CR2_SWSTART = 1u << 22;
constexpr uint32_t ADC_CR2_TSVREFE = 1u << 23;  // ADC1 only

// RM0008 11.12.4, 11.12.5: a 3-bit sample time per channel; channels 10..17
// in SMPR1, 0..9 in SMPR2. The conversion takes the sample time + 12.5 cycles.
constexpr unsigned ADC_SMPR_SMP_BITS = 3;
constexpr uint32_t ADC_SMPR_SMP_MASK = 0x7;
constexpr uint8_t ADC_SMPR_SMP_1DOT5CYC = 0x0;
constexpr uint8_t ADC_SMPR_SMP_7DOT5CYC = 0x1;
constexpr uint8_t ADC_SMPR_SMP_13DOT5CYC = 0x2;
constexpr uint8_t ADC_SMPR_SMP_28DOT5CYC = 0x3;
constexpr uint8_t ADC_SMPR_SMP_41DOT5CYC = 0x4;
constexpr uint8_t ADC_SMPR_SMP_55DOT5CYC = 0x5;
constexpr uint8_t ADC_SMPR_SMP_71DOT5CYC = 0x6;
constexpr uint8_t ADC_SMPR_SMP_239DOT5CYC = 0x7;

// RM0008 11.12.9 .. 11.12.11: SQ1..SQ16, 5 bits each, six per register from
// SQR3 up; L (sequence length - 1) in SQR1.
constexpr unsigned ADC_SQR_SQ_BITS = 5;
constexpr uint32_t ADC_SQR_SQ_MASK = 0x1F;
constexpr unsigned ADC_SQR1_L_SHIFT = 20;
constexpr uint32_t ADC_SQR1_L_MASK = 0xFu << 20;
constexpr uint8_t ADC_SQR_MAX_CHANNELS_REGULAR = 16;

// RM0008 11.12.14: regular data in the low half.
constexpr uint32_t ADC_DR_DATA_MASK = 0xFFFF;

// Channels. 16 is the temperature sensor and 17 the internal reference
// (VREFINT), both on ADC1 only and only while TSVREFE is set.
constexpr uint8_t ADC_CHANNEL_COUNT = 18;
constexpr uint8_t ADC_CHANNEL_TEMP = 16;
constexpr uint8_t ADC_CHANNEL_VREF = 17;

// Switches the ADC on (ADON) if it is off. Setting ADON while it is already
// set would start a conversion, so this call never does that.
void adc_power_on(uint32_t adc);
void adc_power_off(uint32_t adc);
void adc_disable_scan_mode(uint32_t adc);
void adc_disable_discontinuous_mode_regular(uint32_t adc);
void adc_set_single_conversion_mode(uint32_t adc);
void adc_set_sample_time(uint32_t adc, uint8_t channel, uint8_t time);
void adc_set_sample_time_on_all_channels(uint32_t adc, uint8_t time);
// Temperature sensor and internal reference: one switch, on ADC1.
void adc_enable_temperature_sensor();
// Both calibration calls wait until the ADC clears the bit they set; the ADC
// must be powered on (for at least two ADC clock cycles) before.
void adc_reset_calibration(uint32_t adc);
void adc_calibrate(uint32_t adc);
// The regular sequence: `length` (1..16) channels converted in this order.
void adc_set_regular_sequence(uint32_t adc, uint8_t length, const uint8_t channel[]);
// Starts a regular conversion by setting ADON once more (the ADC is on and no
// other CR2 bit changes in the same write).
void adc_start_conversion_direct(uint32_t adc);
bool adc_eoc(uint32_t adc);
uint32_t adc_read_regular(uint32_t adc);
