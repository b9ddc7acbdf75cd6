// Serial peripheral interfaces SPI1..SPI3 of the STM32F103 as bus master:
// reset, clock prescaler, clock mode, frame format, duplex and direction,
// slave-select management, enable, data and the status flags. The instances
// (SPI1, SPI2, SPI3) are in memorymap.h.
//
// RM0008 25.5 "SPI and I2S registers". The registers are 16 bits wide and
// read as words; every access here is a 32-bit one, which the manual allows.
// The I2S functions of SPI2 and SPI3 are not offered.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 25.5.1 .. 25.5.7: register offsets.
constexpr mmio_register_t<uint32_t> SPI_CR1(uint32_t spi) { return MMIO32(spi + 0x00); }
constexpr mmio_register_t<uint32_t> SPI_CR2(uint32_t spi) { return MMIO32(spi + 0x04); }
constexpr mmio_register_t<uint32_t> SPI_SR(uint32_t spi) { return MMIO32(spi + 0x08); }
constexpr mmio_register_t<uint32_t> SPI_DR(uint32_t spi) { return MMIO32(spi + 0x0C); }
constexpr mmio_register_t<uint32_t> SPI_CRCPR(uint32_t spi) { return MMIO32(spi + 0x10); }
constexpr mmio_register_t<uint32_t> SPI_RXCRCR(uint32_t spi) { return MMIO32(spi + 0x14); }
constexpr mmio_register_t<uint32_t> SPI_TXCRCR(uint32_t spi) { return MMIO32(spi + 0x18); }

// RM0008 25.5.1: CR1. BIDIMODE selects one bidirectional data line (MOSI
// for a master), on which BIDIOE sets the direction: with BIDIOE clear an
// enabled master only receives, and clocks frames by itself until stopped.
// DFF is written only while SPE is clear.
constexpr uint32_t SPI_CR1_CPHA = 1u << 0;
constexpr uint32_t SPI_CR1_CPOL = 1u << 1;
constexpr uint32_t SPI_CR1_MSTR = 1u << 2;
constexpr unsigned SPI_CR1_BR_SHIFT = 3;
constexpr uint32_t SPI_CR1_BR_MASK = 0x7u << SPI_CR1_BR_SHIFT;
constexpr uint32_t SPI_CR1_SPE = 1u << 6;
constexpr uint32_t SPI_CR1_LSBFIRST = 1u << 7;
constexpr uint32_t SPI_CR1_SSI = 1u << 8;
constexpr uint32_t SPI_CR1_SSM = 1u << 9;
constexpr uint32_t SPI_CR1_RXONLY = 1u << 10;
constexpr uint32_t SPI_CR1_DFF = 1u << 11;
constexpr uint32_t SPI_CR1_CRCNEXT = 1u << 12;
constexpr uint32_t SPI_CR1_CRCEN = 1u << 13;
constexpr uint32_t SPI_CR1_BIDIOE = 1u << 14;
constexpr uint32_t SPI_CR1_BIDIMODE = 1u << 15;

// RM0008 25.5.1: BR, the SPI clock as a division of the bus clock
// (PCLK1 for SPI2 and SPI3, PCLK2 for SPI1): f_PCLK / 2^(BR + 1).
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_2 = 0;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_4 = 1;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_8 = 2;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_16 = 3;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_32 = 4;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_64 = 5;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_128 = 6;
constexpr uint8_t SPI_CR1_BAUDRATE_FPCLK_DIV_256 = 7;

// RM0008 25.5.2: CR2.
constexpr uint32_t SPI_CR2_RXDMAEN = 1u << 0;
constexpr uint32_t SPI_CR2_TXDMAEN = 1u << 1;
constexpr uint32_t SPI_CR2_SSOE = 1u << 2;
constexpr uint32_t SPI_CR2_ERRIE = 1u << 5;
constexpr uint32_t SPI_CR2_RXNEIE = 1u << 6;
constexpr uint32_t SPI_CR2_TXEIE = 1u << 7;

// RM0008 25.5.3: SR. RXNE clears by reading DR, TXE by writing it; OVR by
// reading DR then SR; MODF by a read or write of SR, then a write of CR1.
constexpr uint32_t SPI_SR_RXNE = 1u << 0;
constexpr uint32_t SPI_SR_TXE = 1u << 1;
constexpr uint32_t SPI_SR_CHSIDE = 1u << 2;
constexpr uint32_t SPI_SR_UDR = 1u << 3;
constexpr uint32_t SPI_SR_CRCERR = 1u << 4;
constexpr uint32_t SPI_SR_MODF = 1u << 5;
constexpr uint32_t SPI_SR_OVR = 1u << 6;
constexpr uint32_t SPI_SR_BSY = 1u << 7;

// RM0008 25.5.4: DR, one 8- or 16-bit frame.
constexpr uint32_t SPI_DR_MASK = 0xFFFF;

// Resets the peripheral through the RCC (every register to its reset value).
void spi_reset(uint32_t spi);
void spi_enable(uint32_t spi);
// Clears SPE at once. RM0008 25.3.8 disables a transmitter only after TXE
// and then BSY read clear; spi_disable does not wait.
void spi_disable(uint32_t spi);

// BR, one of SPI_CR1_BAUDRATE_FPCLK_DIV_*.
void spi_set_baudrate_prescaler(uint32_t spi, uint8_t baudrate);
// Clock mode 0..3: bit 0 is the clock phase (CPHA), bit 1 the polarity (CPOL).
void spi_set_standard_mode(uint32_t spi, uint8_t mode);
void spi_set_dff_8bit(uint32_t spi);
void spi_set_dff_16bit(uint32_t spi);
void spi_send_msb_first(uint32_t spi);
void spi_send_lsb_first(uint32_t spi);

// Two data lines, both directions at once.
void spi_set_full_duplex_mode(uint32_t spi);
// One bidirectional data line; the direction is left as it is.
void spi_set_bidirectional_mode(uint32_t spi);
// One bidirectional data line, driven by this interface: frames are
// clocked for the data written to DR, and nothing is received.
void spi_set_bidirectional_transmit_only_mode(uint32_t spi);
// One bidirectional data line, read by this interface: an enabled master
// clocks frames in, one after the other, until the direction changes or
// SPE is cleared (the frame under way then completes).
void spi_set_bidirectional_receive_only_mode(uint32_t spi);

// The slave-select input follows SSI instead of the NSS pin.
void spi_enable_software_slave_management(uint32_t spi);
void spi_disable_software_slave_management(uint32_t spi);
// SSI set: the slave-select input inactive, which a master needs.
void spi_set_nss_high(uint32_t spi);
void spi_set_nss_low(uint32_t spi);
void spi_set_master_mode(uint32_t spi);

// Waits for TXE, then writes the frame to DR.
void spi_send(uint32_t spi, uint16_t data);
// Waits for RXNE, then reads the frame from DR.
uint16_t spi_read(uint32_t spi);
