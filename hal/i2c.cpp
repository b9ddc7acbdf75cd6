// I2C peripherals as bus master.
#include "hal/i2c.h"

#include "hal/rcc.h"

void i2c_reset(uint32_t i2c)
{
    // An address other than I2C1 or I2C2 is ignored without a report.
    if (i2c == I2C1) {
        rcc_periph_reset_pulse(RST_I2C1);
    } else if (i2c == I2C2) {
        rcc_periph_reset_pulse(RST_I2C2);
    }
}

void i2c_software_reset(uint32_t i2c)
{
    I2C_CR1(i2c) |= I2C_CR1_SWRST;
    I2C_CR1(i2c) &= ~I2C_CR1_SWRST;
}

void i2c_peripheral_enable(uint32_t i2c) { I2C_CR1(i2c) |= I2C_CR1_PE; }

void i2c_peripheral_disable(uint32_t i2c) { I2C_CR1(i2c) &= ~I2C_CR1_PE; }

void i2c_set_clock_frequency(uint32_t i2c, uint8_t freq)
{
    I2C_CR2(i2c) = (I2C_CR2(i2c) & ~I2C_CR2_FREQ_MASK) | (freq & I2C_CR2_FREQ_MASK);
}

void i2c_set_standard_mode(uint32_t i2c) { I2C_CCR(i2c) &= ~I2C_CCR_FS; }

void i2c_set_fast_mode(uint32_t i2c) { I2C_CCR(i2c) |= I2C_CCR_FS; }

void i2c_set_ccr(uint32_t i2c, uint16_t freq)
{
    // Despite its name, freq is a clock divider: standard mode at 100 kHz from 36 MHz takes
    // 36000000 / (2 x 100000) = 180.
    I2C_CCR(i2c) = (I2C_CCR(i2c) & ~I2C_CCR_CCR_MASK) | (freq & I2C_CCR_CCR_MASK);
}

void i2c_set_trise(uint32_t i2c, uint16_t trise) { I2C_TRISE(i2c) = trise & I2C_TRISE_MASK; }

// Clearing AF (0x400) writes 0xDF00 & ~0x400 = 0xDB00: AF gets 0, the other write-0 flags get 1
// and stay.
void i2c_clear_sr1_flags(uint32_t i2c, uint32_t flags) { I2C_SR1(i2c) = I2C_SR1_WRITE0_FLAGS & ~flags; }

// Requests the condition and returns at once; the caller must wait for SB before sending the
// address.
void i2c_send_start(uint32_t i2c) { I2C_CR1(i2c) |= I2C_CR1_START; }

void i2c_send_stop(uint32_t i2c) { I2C_CR1(i2c) |= I2C_CR1_STOP; }

void i2c_enable_ack(uint32_t i2c) { I2C_CR1(i2c) |= I2C_CR1_ACK; }

void i2c_disable_ack(uint32_t i2c) { I2C_CR1(i2c) &= ~I2C_CR1_ACK; }

void i2c_send_7bit_address(uint32_t i2c, uint8_t slave, uint8_t readwrite)
{
    // Address 0x50 with I2C_READ becomes 0xA1; the cast drops bit 7 of slave.
    I2C_DR(i2c) = static_cast<uint8_t>((slave << 1) | (readwrite & 1));
}

void i2c_send_data(uint32_t i2c, uint8_t data) { I2C_DR(i2c) = data; }

uint8_t i2c_get_data(uint32_t i2c) { return static_cast<uint8_t>(I2C_DR(i2c) & I2C_DR_MASK); }
