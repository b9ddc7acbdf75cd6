// I2C bus master by polling, RM0008 26.3.3 "I2C master mode".
#include "lib/i2c_master.h"

#include "hal/cortex.h"
#include "hal/gpio.h"
#include "hal/i2c.h"
#include "hal/rcc.h"

namespace zg {

// --- Pin map: I2C1 on PB6/PB7 (PB8/PB9 when remapped), I2C2 on PB10/PB11 ---

// Traps on anything but the two peripherals: a caller error.
static void i2c_master_check_peripheral(uint32_t i2c)
{
    if (i2c != I2C1 && i2c != I2C2) {
        cm_halt();
    }
}

static bool i2c1_remapped() { return (AFIO_MAPR() & AFIO_MAPR_I2C1_REMAP) != 0; }

static uint32_t GPIO_PORT_SCL(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    return GPIOB;
}

static uint32_t GPIO_PORT_SDA(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    return GPIOB;
}

static uint16_t GPIO_PIN_SCL(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    if (i2c == I2C2) {
        return GPIO10;
    }
    return i2c1_remapped() ? GPIO8 : GPIO6;
}

static uint16_t GPIO_PIN_SDA(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    if (i2c == I2C2) {
        return GPIO11;
    }
    return i2c1_remapped() ? GPIO9 : GPIO7;
}

static rcc_periph_clken RCC_GPIO_PORT_SCL(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    return RCC_GPIOB;
}

static rcc_periph_clken RCC_GPIO_PORT_SDA(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    return RCC_GPIOB;
}

static rcc_periph_clken RCC_I2C(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    return i2c == I2C1 ? RCC_I2C1 : RCC_I2C2;
}

// --- Bounded waits ---

static bool i2c_master_bus_error(uint32_t sr1) { return (sr1 & (I2C_SR1_BERR | I2C_SR1_ARLO)) != 0; }

// Polls SR1 until one of `flags` is set. A bus error, lost arbitration or
// the bound ends the wait with I2C_MASTER_RC_BUS_ERROR; the error flags are
// tested first, so a flag that came with an error does not count.
static i2c_master_rc i2c_master_wait_sr1(uint32_t i2c, uint32_t flags)
{
    for (uint32_t reads = 0; reads < i2c_master_wait_reads; reads++) {
        const uint32_t sr1 = I2C_SR1(i2c);
        if (i2c_master_bus_error(sr1)) {
            return I2C_MASTER_RC_BUS_ERROR;
        }
        if ((sr1 & flags) != 0) {
            return I2C_MASTER_RC_NONE;
        }
    }
    return I2C_MASTER_RC_BUS_ERROR;
}

// Polls `reg` (CR1 or SR2) until `bit` is clear, watching SR1 for errors
// as above. Two reads per poll.
static i2c_master_rc i2c_master_wait_clear(uint32_t i2c, mmio_register_t<uint32_t> reg, uint32_t bit)
{
    for (uint32_t reads = 0; reads < i2c_master_wait_reads; reads += 2) {
        if (i2c_master_bus_error(I2C_SR1(i2c))) {
            return I2C_MASTER_RC_BUS_ERROR;
        }
        if ((reg & bit) == 0) {
            return I2C_MASTER_RC_NONE;
        }
    }
    return I2C_MASTER_RC_BUS_ERROR;
}

// Polls a line worked as a GPIO until it reads `high`. Gives up silently at
// the bound: bus recovery goes on with its next step either way.
static void i2c_master_wait_line(uint32_t port, uint16_t pin, bool high)
{
    for (uint32_t reads = 0; reads < i2c_master_wait_reads; reads++) {
        if ((gpio_get(port, pin) != 0) == high) {
            return;
        }
    }
}

// SR1 AF after a wait for it: the slave did not acknowledge.
static bool i2c_master_nak(uint32_t i2c) { return (I2C_SR1(i2c) & I2C_SR1_AF) != 0; }

// --- Set-up and line handling ---

// RM0008 26.6.8: CCR holds 12 bits; slower requests get the slowest clock
// the field gives (4.4 kHz at 36 MHz) rather than a value cut to 12 bits.
static uint16_t i2c_master_ccr(uint32_t apb1, uint16_t frequency)
{
    const uint32_t ccr = apb1 / (2000u * frequency);
    return static_cast<uint16_t>(ccr > I2C_CCR_CCR_MASK ? I2C_CCR_CCR_MASK : ccr);
}

void i2c_master_setup(uint32_t i2c, uint16_t frequency)
{
    rcc_periph_clock_enable(RCC_GPIO_PORT_SCL(i2c));
    rcc_periph_clock_enable(RCC_GPIO_PORT_SDA(i2c));
    gpio_set(GPIO_PORT_SCL(i2c), GPIO_PIN_SCL(i2c));
    gpio_set_mode(GPIO_PORT_SCL(i2c), GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, GPIO_PIN_SCL(i2c));
    gpio_set(GPIO_PORT_SDA(i2c), GPIO_PIN_SDA(i2c));
    gpio_set_mode(GPIO_PORT_SDA(i2c), GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, GPIO_PIN_SDA(i2c));
    rcc_periph_clock_enable(RCC_AFIO);
    rcc_periph_clock_enable(RCC_I2C(i2c));

    i2c_reset(i2c);
    i2c_peripheral_disable(i2c);
    i2c_software_reset(i2c);

    if (frequency == 0) {
        frequency = 1;
    } else if (frequency > 400) {
        frequency = 400;
    }
    const uint32_t apb1_mhz = rcc_apb1_frequency / 1000000;
    i2c_set_clock_frequency(i2c, static_cast<uint8_t>(apb1_mhz));
    const bool fast = frequency > 100;
    if (fast) {
        i2c_set_fast_mode(i2c);
    } else {
        i2c_set_standard_mode(i2c);
    }
    i2c_set_ccr(i2c, i2c_master_ccr(rcc_apb1_frequency, frequency));
    // TRISE = maximum rise time (1000 ns standard, 300 ns fast) over the
    // input clock period, plus one (RM0008 26.6.9).
    const uint32_t period_ns = 1000 / apb1_mhz;
    i2c_set_trise(i2c, static_cast<uint16_t>((fast ? 300 : 1000) / period_ns + 1));
    i2c_peripheral_enable(i2c);
}

// A peripheral that was never set up (its clock is off: a mode left at a
// setup question) has nothing to release; only its pins are made floating.
void i2c_master_release(uint32_t i2c)
{
    if (rcc_periph_clock_enabled(RCC_I2C(i2c))) {
        i2c_reset(i2c);
        i2c_peripheral_disable(i2c);
        rcc_periph_clock_disable(RCC_I2C(i2c));
    }
    gpio_set_mode(GPIO_PORT_SCL(i2c), GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO_PIN_SCL(i2c));
    gpio_set_mode(GPIO_PORT_SDA(i2c), GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO_PIN_SDA(i2c));
}

bool i2c_master_check_signals(uint32_t i2c)
{
    const uint32_t port = GPIO_PORT_SCL(i2c);  // SDA is on the same port
    const uint16_t scl = GPIO_PIN_SCL(i2c);
    const uint16_t sda = GPIO_PIN_SDA(i2c);
    const uint32_t crl = GPIO_CRL(port);
    const uint32_t crh = GPIO_CRH(port);

    // Input with pull, the latch low selecting the pull-down: a line reads
    // high only if something outside pulls it up.
    gpio_set_mode(port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, sda);
    gpio_clear(port, sda);
    gpio_set_mode(port, GPIO_MODE_INPUT, GPIO_CNF_INPUT_PULL_UPDOWN, scl);
    gpio_clear(port, scl);
    const bool pulled_up = gpio_get(port, scl) != 0 && gpio_get(port, sda) != 0;

    GPIO_CRL(port) = crl;
    GPIO_CRH(port) = crh;
    return pulled_up;
}

void i2c_master_reset(uint32_t i2c)
{
    const uint32_t scl_port = GPIO_PORT_SCL(i2c);
    const uint32_t sda_port = GPIO_PORT_SDA(i2c);
    const uint16_t scl = GPIO_PIN_SCL(i2c);
    const uint16_t sda = GPIO_PIN_SDA(i2c);

    i2c_peripheral_disable(i2c);
    // The latch goes high before the pin becomes an output, so no low
    // glitch reaches the bus.
    gpio_set(scl_port, scl);
    gpio_set_mode(scl_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, scl);
    i2c_master_wait_line(scl_port, scl, true);
    gpio_set(sda_port, sda);
    gpio_set_mode(sda_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, sda);
    i2c_master_wait_line(sda_port, sda, true);

    gpio_clear(sda_port, sda);  // start: SDA falls while SCL is high
    i2c_master_wait_line(sda_port, sda, false);
    gpio_clear(scl_port, scl);
    i2c_master_wait_line(scl_port, scl, false);
    gpio_set(scl_port, scl);
    i2c_master_wait_line(scl_port, scl, true);
    gpio_set(sda_port, sda);  // stop: SDA rises while SCL is high
    i2c_master_wait_line(sda_port, sda, true);

    gpio_set_mode(scl_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, scl);
    gpio_set_mode(sda_port, GPIO_MODE_OUTPUT_10_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, sda);
    i2c_software_reset(i2c);
    i2c_peripheral_enable(i2c);
}

// --- Transfers ---

i2c_master_rc i2c_master_start(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    if ((I2C_CR1(i2c) & (I2C_CR1_START | I2C_CR1_STOP)) != 0) {
        return I2C_MASTER_RC_START_STOP_IN_PROGESS;
    }
    i2c_send_start(i2c);
    i2c_master_rc rc = i2c_master_wait_clear(i2c, I2C_CR1(i2c), I2C_CR1_START);
    if (rc == I2C_MASTER_RC_NONE) {
        rc = i2c_master_wait_sr1(i2c, I2C_SR1_SB);
    }
    if (rc != I2C_MASTER_RC_NONE) {
        return rc;
    }
    return (I2C_SR2(i2c) & I2C_SR2_MSL) != 0 ? I2C_MASTER_RC_NONE : I2C_MASTER_RC_NOT_MASTER;
}

// After an address byte: waits for its acknowledge (`done`) or AF.
static i2c_master_rc i2c_master_wait_address(uint32_t i2c, uint32_t done)
{
    const i2c_master_rc rc = i2c_master_wait_sr1(i2c, done | I2C_SR1_AF);
    if (rc != I2C_MASTER_RC_NONE) {
        return rc;
    }
    return i2c_master_nak(i2c) ? I2C_MASTER_RC_NAK : I2C_MASTER_RC_NONE;
}

i2c_master_rc i2c_master_select_slave(uint32_t i2c, uint16_t slave, bool address_10bit, bool write)
{
    i2c_master_check_peripheral(i2c);
    if ((I2C_SR1(i2c) & I2C_SR1_SB) == 0) {
        const i2c_master_rc rc = i2c_master_start(i2c);
        if (rc != I2C_MASTER_RC_NONE) {
            return rc;
        }
    }
    if ((I2C_SR2(i2c) & I2C_SR2_MSL) == 0) {
        return I2C_MASTER_RC_NOT_MASTER;
    }
    i2c_clear_sr1_flags(i2c, I2C_SR1_AF);

    i2c_master_rc rc;
    if (!address_10bit) {
        i2c_send_7bit_address(i2c, static_cast<uint8_t>(slave & 0x7F), write ? I2C_WRITE : I2C_READ);
        rc = i2c_master_wait_address(i2c, I2C_SR1_ADDR);
    } else {
        // Header 11110XX0 with XX the address bits 9 and 8, then the low byte.
        const uint8_t header = static_cast<uint8_t>(0xF0 | ((slave >> 7) & 0x06));
        i2c_send_data(i2c, header);
        rc = i2c_master_wait_address(i2c, I2C_SR1_ADD10);
        if (rc == I2C_MASTER_RC_NONE) {
            i2c_clear_sr1_flags(i2c, I2C_SR1_AF);
            i2c_send_data(i2c, static_cast<uint8_t>(slave & 0xFF));
            rc = i2c_master_wait_address(i2c, I2C_SR1_ADDR);
        }
        if (rc == I2C_MASTER_RC_NONE && !write) {
            // RM0008 26.3.3, 10-bit master receiver: ADDR is cleared (SR1
            // then SR2 read) before the repeated start; until then the
            // peripheral holds SCL low and the start would never come.
            (void)static_cast<uint32_t>(I2C_SR2(i2c));
            rc = i2c_master_start(i2c);
            if (rc == I2C_MASTER_RC_NONE) {
                i2c_clear_sr1_flags(i2c, I2C_SR1_AF);
                i2c_send_data(i2c, static_cast<uint8_t>(header | I2C_READ));
                rc = i2c_master_wait_address(i2c, I2C_SR1_ADDR);
            }
        }
    }
    if (rc != I2C_MASTER_RC_NONE) {
        return rc;
    }
    // This SR2 read also ends the address phase (clears ADDR).
    const bool transmitter = (I2C_SR2(i2c) & I2C_SR2_TRA) != 0;
    if (write) {
        return transmitter ? I2C_MASTER_RC_NONE : I2C_MASTER_RC_NOT_TRANSMIT;
    }
    return transmitter ? I2C_MASTER_RC_NOT_RECEIVE : I2C_MASTER_RC_NONE;
}

i2c_master_rc i2c_master_read(uint32_t i2c, uint8_t* data, size_t data_size)
{
    i2c_master_check_peripheral(i2c);
    if (data == nullptr || data_size == 0) {
        return I2C_MASTER_RC_NONE;
    }
    const uint32_t sr2 = I2C_SR2(i2c);
    if ((sr2 & I2C_SR2_MSL) == 0) {
        return I2C_MASTER_RC_NOT_MASTER;
    }
    if ((sr2 & I2C_SR2_TRA) != 0) {
        return I2C_MASTER_RC_NOT_RECEIVE;
    }
    if ((I2C_SR1(i2c) & I2C_SR1_AF) != 0) {
        return I2C_MASTER_RC_NOT_READY;
    }
    for (size_t i = 0; i < data_size; i++) {
        // The byte being received is acknowledged unless it is the last.
        if (i == data_size - 1) {
            i2c_disable_ack(i2c);
        } else {
            i2c_enable_ack(i2c);
        }
        const i2c_master_rc rc = i2c_master_wait_sr1(i2c, I2C_SR1_RxNE);
        if (rc != I2C_MASTER_RC_NONE) {
            return rc;
        }
        data[i] = i2c_get_data(i2c);
    }
    return I2C_MASTER_RC_NONE;
}

i2c_master_rc i2c_master_write(uint32_t i2c, const uint8_t* data, size_t data_size)
{
    i2c_master_check_peripheral(i2c);
    if (data == nullptr || data_size == 0) {
        return I2C_MASTER_RC_NONE;
    }
    const uint32_t sr2 = I2C_SR2(i2c);
    if ((sr2 & I2C_SR2_MSL) == 0) {
        return I2C_MASTER_RC_NOT_MASTER;
    }
    if ((sr2 & I2C_SR2_TRA) == 0) {
        return I2C_MASTER_RC_NOT_TRANSMIT;
    }
    if ((I2C_SR1(i2c) & I2C_SR1_AF) != 0) {
        return I2C_MASTER_RC_NOT_READY;
    }
    for (size_t i = 0; i < data_size; i++) {
        i2c_clear_sr1_flags(i2c, I2C_SR1_AF);
        i2c_send_data(i2c, data[i]);
        const i2c_master_rc rc = i2c_master_wait_sr1(i2c, I2C_SR1_TxE | I2C_SR1_AF);
        if (rc != I2C_MASTER_RC_NONE) {
            return rc;
        }
        if (i2c_master_nak(i2c)) {
            return I2C_MASTER_RC_NAK;
        }
    }
    // TxE came as soon as the last byte moved to the shift register, before
    // its acknowledge: BTF waits for that, so a last byte not acknowledged
    // is reported as such.
    const i2c_master_rc rc = i2c_master_wait_sr1(i2c, I2C_SR1_BTF | I2C_SR1_AF);
    if (rc != I2C_MASTER_RC_NONE) {
        return rc;
    }
    return i2c_master_nak(i2c) ? I2C_MASTER_RC_NAK : I2C_MASTER_RC_NONE;
}

i2c_master_rc i2c_master_stop(uint32_t i2c)
{
    i2c_master_check_peripheral(i2c);
    if ((I2C_SR2(i2c) & I2C_SR2_BUSY) == 0) {
        return I2C_MASTER_RC_NONE;
    }
    if ((I2C_CR1(i2c) & (I2C_CR1_START | I2C_CR1_STOP)) != 0) {
        return I2C_MASTER_RC_START_STOP_IN_PROGESS;
    }
    i2c_send_stop(i2c);
    const i2c_master_rc rc = i2c_master_wait_clear(i2c, I2C_CR1(i2c), I2C_CR1_STOP);
    if (rc != I2C_MASTER_RC_NONE) {
        return rc;
    }
    return i2c_master_wait_clear(i2c, I2C_SR2(i2c), I2C_SR2_MSL);
}

i2c_master_rc i2c_master_slave_write(uint32_t i2c, uint16_t slave, bool address_10bit, const uint8_t* data,
                                     size_t data_size)
{
    const i2c_master_rc start = i2c_master_start(i2c);
    if (start != I2C_MASTER_RC_NONE) {
        return start;
    }
    i2c_master_rc rc = i2c_master_select_slave(i2c, slave, address_10bit, true);
    if (rc == I2C_MASTER_RC_NONE && data != nullptr && data_size != 0) {
        rc = i2c_master_write(i2c, data, data_size);
    }
    (void)i2c_master_stop(i2c);
    return rc;
}

}  // namespace zg
