// SPI peripherals as bus master.
#include "hal/spi.h"

#include "hal/rcc.h"

// An address that matches none of the three instances falls through with no reset.
void spi_reset(uint32_t spi)
{
    if (spi == SPI1) {
        rcc_periph_reset_pulse(RST_SPI1);
    } else if (spi == SPI2) {
        rcc_periph_reset_pulse(RST_SPI2);
    } else if (spi == SPI3) {
        rcc_periph_reset_pulse(RST_SPI3);
    }
}

void spi_enable(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_SPE; }

void spi_disable(uint32_t spi) { SPI_CR1(spi) &= ~SPI_CR1_SPE; }

void spi_set_baudrate_prescaler(uint32_t spi, uint8_t baudrate)
{
    // For baudrate 3 the field becomes 0x18, division by 16: 4.5 MHz on SPI1 at a 72 MHz PCLK2.
    // The mask keeps larger values out of SPE and the bits above.
    SPI_CR1(spi) = (SPI_CR1(spi) & ~SPI_CR1_BR_MASK) | ((uint32_t{baudrate} << SPI_CR1_BR_SHIFT) & SPI_CR1_BR_MASK);
}

void spi_set_standard_mode(uint32_t spi, uint8_t mode)
{
    constexpr uint32_t clock = SPI_CR1_CPOL | SPI_CR1_CPHA;
    // CPHA and CPOL are bits 0 and 1 of CR1, so the mode number needs no shift: mode 2 sets CPOL
    // alone.
    SPI_CR1(spi) = (SPI_CR1(spi) & ~clock) | (mode & clock);
}

void spi_set_dff_8bit(uint32_t spi) { SPI_CR1(spi) &= ~SPI_CR1_DFF; }

void spi_set_dff_16bit(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_DFF; }

void spi_send_msb_first(uint32_t spi) { SPI_CR1(spi) &= ~SPI_CR1_LSBFIRST; }

void spi_send_lsb_first(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_LSBFIRST; }

void spi_set_full_duplex_mode(uint32_t spi) { SPI_CR1(spi) &= ~(SPI_CR1_BIDIMODE | SPI_CR1_RXONLY); }

void spi_set_bidirectional_mode(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_BIDIMODE; }

void spi_set_bidirectional_transmit_only_mode(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_BIDIMODE | SPI_CR1_BIDIOE; }

void spi_set_bidirectional_receive_only_mode(uint32_t spi)
{
    // One write changes both bits, so the line never enters bidirectional mode with the output
    // still driven.
    SPI_CR1(spi) = (SPI_CR1(spi) & ~SPI_CR1_BIDIOE) | SPI_CR1_BIDIMODE;
}

void spi_enable_software_slave_management(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_SSM; }

void spi_disable_software_slave_management(uint32_t spi) { SPI_CR1(spi) &= ~SPI_CR1_SSM; }

// SSI counts only while SSM is set. With the input low, a master takes a mode fault, which clears
// MSTR and SPE.
void spi_set_nss_high(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_SSI; }

void spi_set_nss_low(uint32_t spi) { SPI_CR1(spi) &= ~SPI_CR1_SSI; }

void spi_set_master_mode(uint32_t spi) { SPI_CR1(spi) |= SPI_CR1_MSTR; }

void spi_send(uint32_t spi, uint16_t data)
{
    // TXE means the buffer is free, not that the last frame has left the wire. The wait has no
    // timeout.
    while (!(SPI_SR(spi) & SPI_SR_TXE)) {
    }
    SPI_DR(spi) = data;
}

uint16_t spi_read(uint32_t spi)
{
    // A full-duplex master receives only while it sends, so call spi_send first or this loop never
    // ends.
    while (!(SPI_SR(spi) & SPI_SR_RXNE)) {
    }
    return static_cast<uint16_t>(SPI_DR(spi) & SPI_DR_MASK);
}
