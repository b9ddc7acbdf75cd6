// Inter-integrated circuit interfaces I2C1 and I2C2 of the STM32F103 as bus
// master: enable and resets, clock set-up (standard and fast mode, CCR,
// TRISE), start and stop conditions, acknowledge control, addresses, data and
// the status flags. The instances (I2C1, I2C2) are in memorymap.h.
//
// RM0008 26.6 "I2C registers". The registers are 16 bits wide and read as
// words; every access here is a 32-bit one, which the manual allows.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 26.6.1 .. 26.6.9: register offsets.
constexpr mmio_register_t<uint32_t> I2C_CR1(uint32_t i2c) { return MMIO32(i2c + 0x00); }
constexpr mmio_register_t<uint32_t> I2C_CR2(uint32_t i2c) { return MMIO32(i2c + 0x04); }
constexpr mmio_register_t<uint32_t> I2C_OAR1(uint32_t i2c) { return MMIO32(i2c + 0x08); }
constexpr mmio_register_t<uint32_t> I2C_OAR2(uint32_t i2c) { return MMIO32(i2c + 0x0C); }
constexpr mmio_register_t<uint32_t> I2C_DR(uint32_t i2c) { return MMIO32(i2c + 0x10); }
constexpr mmio_register_t<uint32_t> I2C_SR1(uint32_t i2c) { return MMIO32(i2c + 0x14); }
constexpr mmio_register_t<uint32_t> I2C_SR2(uint32_t i2c) { return MMIO32(i2c + 0x18); }
constexpr mmio_register_t<uint32_t> I2C_CCR(uint32_t i2c) { return MMIO32(i2c + 0x1C); }
constexpr mmio_register_t<uint32_t> I2C_TRISE(uint32_t i2c) { return MMIO32(i2c + 0x20); }

// RM0008 26.6.1: CR1. START and STOP are cleared by the hardware once the
// condition is on the bus; SWRST holds the peripheral in reset while set.
constexpr uint32_t I2C_CR1_PE = 1u << 0;
constexpr uint32_t I2C_CR1_SMBUS = 1u << 1;
constexpr uint32_t I2C_CR1_SMBTYPE = 1u << 3;
constexpr uint32_t I2C_CR1_ENARP = 1u << 4;
constexpr uint32_t I2C_CR1_ENPEC = 1u << 5;
constexpr uint32_t I2C_CR1_ENGC = 1u << 6;
constexpr uint32_t I2C_CR1_NOSTRETCH = 1u << 7;
constexpr uint32_t I2C_CR1_START = 1u << 8;
constexpr uint32_t I2C_CR1_STOP = 1u << 9;
constexpr uint32_t I2C_CR1_ACK = 1u << 10;
constexpr uint32_t I2C_CR1_POS = 1u << 11;
constexpr uint32_t I2C_CR1_PEC = 1u << 12;
constexpr uint32_t I2C_CR1_ALERT = 1u << 13;
constexpr uint32_t I2C_CR1_SWRST = 1u << 15;

// RM0008 26.6.2: CR2. FREQ is the peripheral input clock in MHz (2 to 36).
constexpr uint32_t I2C_CR2_FREQ_MASK = 0x3F;
constexpr uint32_t I2C_CR2_ITERREN = 1u << 8;
constexpr uint32_t I2C_CR2_ITEVTEN = 1u << 9;
constexpr uint32_t I2C_CR2_ITBUFEN = 1u << 10;
constexpr uint32_t I2C_CR2_DMAEN = 1u << 11;
constexpr uint32_t I2C_CR2_LAST = 1u << 12;

// RM0008 26.6.3: OAR1, the own address (slave mode; unused by the master).
constexpr uint32_t I2C_OAR1_ADD0 = 1u << 0;
constexpr uint32_t I2C_OAR1_ADD7_MASK = 0x7Fu << 1;
constexpr uint32_t I2C_OAR1_ADD10_MASK = 0x3u << 8;
constexpr uint32_t I2C_OAR1_ADDMODE = 1u << 15;

// RM0008 26.6.5: DR, one byte.
constexpr uint32_t I2C_DR_MASK = 0xFF;

// RM0008 26.6.6: SR1. SB clears by reading SR1 then writing DR; ADDR by
// reading SR1 then SR2; ADD10 by reading SR1 then writing DR; BTF by a read
// or write of DR after reading SR1; AF, ARLO and BERR by writing 0.
constexpr uint32_t I2C_SR1_SB = 1u << 0;
constexpr uint32_t I2C_SR1_ADDR = 1u << 1;
constexpr uint32_t I2C_SR1_BTF = 1u << 2;
constexpr uint32_t I2C_SR1_ADD10 = 1u << 3;
constexpr uint32_t I2C_SR1_STOPF = 1u << 4;
constexpr uint32_t I2C_SR1_RxNE = 1u << 6;
constexpr uint32_t I2C_SR1_TxE = 1u << 7;
constexpr uint32_t I2C_SR1_BERR = 1u << 8;
constexpr uint32_t I2C_SR1_ARLO = 1u << 9;
constexpr uint32_t I2C_SR1_AF = 1u << 10;
constexpr uint32_t I2C_SR1_OVR = 1u << 11;
constexpr uint32_t I2C_SR1_PECERR = 1u << 12;
constexpr uint32_t I2C_SR1_TIMEOUT = 1u << 14;
constexpr uint32_t I2C_SR1_SMBALERT = 1u << 15;
// The flags that clear by writing 0 (writing 1 leaves them as they are).
constexpr uint32_t I2C_SR1_WRITE0_FLAGS =
    I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_AF | I2C_SR1_OVR | I2C_SR1_PECERR | I2C_SR1_TIMEOUT | I2C_SR1_SMBALERT;

// RM0008 26.6.7: SR2 (read only).
constexpr uint32_t I2C_SR2_MSL = 1u << 0;
constexpr uint32_t I2C_SR2_BUSY = 1u << 1;
constexpr uint32_t I2C_SR2_TRA = 1u << 2;
constexpr uint32_t I2C_SR2_GENCALL = 1u << 4;
constexpr uint32_t I2C_SR2_SMBDEFAULT = 1u << 5;
constexpr uint32_t I2C_SR2_SMBHOST = 1u << 6;
constexpr uint32_t I2C_SR2_DUALF = 1u << 7;
constexpr unsigned I2C_SR2_PEC_SHIFT = 8;
constexpr uint32_t I2C_SR2_PEC_MASK = 0xFFu << 8;

// RM0008 26.6.8: CCR. In standard mode SCL is high and low for CCR input
// clocks each; in fast mode with DUTY clear low lasts 2 x CCR and high CCR.
constexpr uint32_t I2C_CCR_CCR_MASK = 0xFFF;
constexpr uint32_t I2C_CCR_DUTY = 1u << 14;
constexpr uint32_t I2C_CCR_FS = 1u << 15;

// RM0008 26.6.9: TRISE, the maximum SCL rise time in input clocks, plus one.
constexpr uint32_t I2C_TRISE_MASK = 0x3F;

// Direction bit of the address byte.
constexpr uint8_t I2C_WRITE = 0;
constexpr uint8_t I2C_READ = 1;

// Resets the peripheral through the RCC (every register to its reset value).
void i2c_reset(uint32_t i2c);
// Sets then clears SWRST: the peripheral's own reset, which also releases
// the lines and clears a BUSY left by a glitch (RM0008 26.6.1).
void i2c_software_reset(uint32_t i2c);
void i2c_peripheral_enable(uint32_t i2c);
void i2c_peripheral_disable(uint32_t i2c);

// Peripheral input clock in MHz (the APB1 clock).
void i2c_set_clock_frequency(uint32_t i2c, uint8_t freq);
void i2c_set_standard_mode(uint32_t i2c);
// Fast mode; the duty bit is left as it is (clear after reset).
void i2c_set_fast_mode(uint32_t i2c);
// The 12-bit clock control field; values above 4095 are cut to 12 bits.
void i2c_set_ccr(uint32_t i2c, uint16_t freq);
void i2c_set_trise(uint32_t i2c, uint16_t trise);

// Clears the write-0 flags of SR1 in `flags` and no other. A plain write,
// not read-modify-write: a read of SR1 is a step of the SB, ADDR and BTF
// clear sequences, so it is never made as a side effect.
void i2c_clear_sr1_flags(uint32_t i2c, uint32_t flags);

void i2c_send_start(uint32_t i2c);
void i2c_send_stop(uint32_t i2c);
void i2c_enable_ack(uint32_t i2c);
void i2c_disable_ack(uint32_t i2c);

// Writes the address byte: the low 7 bits of `slave` and I2C_READ or I2C_WRITE.
void i2c_send_7bit_address(uint32_t i2c, uint8_t slave, uint8_t readwrite);
void i2c_send_data(uint32_t i2c, uint8_t data);
uint8_t i2c_get_data(uint32_t i2c);
