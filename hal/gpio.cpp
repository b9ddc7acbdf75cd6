// GPIO ports and AFIO remapping.
#include "hal/gpio.h"

// Puts mode and cnf into the 4-bit field of each pin of `pins` (a mask of
// 8 pins, bit 0 being the register's first pin) in a CRL or CRH value.
static uint32_t gpio_cr_with(uint32_t cr, uint8_t pins, uint32_t config)
{
    for (unsigned pin = 0; pin < 8; pin++) {
        if ((pins & (1u << pin)) != 0) {
            const unsigned shift = pin * GPIO_CR_PIN_BITS;
            cr = (cr & ~(GPIO_CR_PIN_MASK << shift)) | (config << shift);
        }
    }
    return cr;
}

void gpio_set_mode(uint32_t gpioport, uint8_t mode, uint8_t cnf, uint16_t gpios)
{
    const uint32_t config = ((static_cast<uint32_t>(cnf) << GPIO_CR_CNF_SHIFT) | mode) & GPIO_CR_PIN_MASK;
    const uint8_t low = static_cast<uint8_t>(gpios & 0xFF);
    const uint8_t high = static_cast<uint8_t>(gpios >> 8);
    if (low != 0) {
        GPIO_CRL(gpioport) = gpio_cr_with(GPIO_CRL(gpioport), low, config);
    }
    if (high != 0) {
        GPIO_CRH(gpioport) = gpio_cr_with(GPIO_CRH(gpioport), high, config);
    }
}

void gpio_set(uint32_t gpioport, uint16_t gpios) { GPIO_BSRR(gpioport) = gpios; }

void gpio_clear(uint32_t gpioport, uint16_t gpios) { GPIO_BRR(gpioport) = gpios; }

uint16_t gpio_get(uint32_t gpioport, uint16_t gpios) { return static_cast<uint16_t>(GPIO_IDR(gpioport) & gpios); }

// One BSRR write sets the selected pins that are low and resets those that
// are high, so the other pins of the port are never touched.
void gpio_toggle(uint32_t gpioport, uint16_t gpios)
{
    const uint32_t odr = GPIO_ODR(gpioport);
    GPIO_BSRR(gpioport) = ((odr & gpios) << GPIO_BSRR_BR_SHIFT) | (~odr & gpios);
}

uint16_t gpio_port_read(uint32_t gpioport) { return static_cast<uint16_t>(GPIO_IDR(gpioport)); }

void gpio_port_write(uint32_t gpioport, uint16_t data) { GPIO_ODR(gpioport) = data; }

// RM0008 9.2.7, lock key writing sequence: "Write 1, Write 0, Write 1,
// Read 0, Read 1" of LCKK, with the same pin bits each time.
void gpio_port_config_lock(uint32_t gpioport, uint16_t gpios)
{
    GPIO_LCKR(gpioport) = GPIO_LCKR_LCKK | gpios;
    GPIO_LCKR(gpioport) = gpios;
    GPIO_LCKR(gpioport) = GPIO_LCKR_LCKK | gpios;
    static_cast<void>(static_cast<uint32_t>(GPIO_LCKR(gpioport)));
    static_cast<void>(static_cast<uint32_t>(GPIO_LCKR(gpioport)));
}

// SWJ_CFG reads are undefined (RM0008 9.4.2), so the field is cleared from
// the value read before the wanted configuration is written.
void gpio_primary_remap(uint32_t swjdisable, uint32_t maps)
{
    const uint32_t mapr = AFIO_MAPR() & ~AFIO_MAPR_SWJ_MASK;
    AFIO_MAPR() = mapr | (swjdisable & AFIO_MAPR_SWJ_MASK) | (maps & ~AFIO_MAPR_SWJ_MASK);
}
