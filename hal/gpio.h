// General-purpose I/O ports and the alternate-function I/O block (AFIO) of
// the STM32F103: pin configuration, pin levels, debug-port and remap control.
//
// RM0008 9.2 "GPIO registers" and 9.4 "AFIO registers".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 9.2.1 .. 9.2.7: port register offsets.
constexpr mmio_register_t<uint32_t> GPIO_CRL(uint32_t port) { return MMIO32(port + 0x00); }
constexpr mmio_register_t<uint32_t> GPIO_CRH(uint32_t port) { return MMIO32(port + 0x04); }
constexpr mmio_register_t<uint32_t> GPIO_IDR(uint32_t port) { return MMIO32(port + 0x08); }
constexpr mmio_register_t<uint32_t> GPIO_ODR(uint32_t port) { return MMIO32(port + 0x0C); }
constexpr mmio_register_t<uint32_t> GPIO_BSRR(uint32_t port) { return MMIO32(port + 0x10); }
constexpr mmio_register_t<uint32_t> GPIO_BRR(uint32_t port) { return MMIO32(port + 0x14); }
constexpr mmio_register_t<uint32_t> GPIO_LCKR(uint32_t port) { return MMIO32(port + 0x18); }

// Pin masks, as the port functions take them (one bit per pin).
constexpr uint16_t GPIO0 = 1u << 0;
constexpr uint16_t GPIO1 = 1u << 1;
constexpr uint16_t GPIO2 = 1u << 2;
constexpr uint16_t GPIO3 = 1u << 3;
constexpr uint16_t GPIO4 = 1u << 4;
constexpr uint16_t GPIO5 = 1u << 5;
constexpr uint16_t GPIO6 = 1u << 6;
constexpr uint16_t GPIO7 = 1u << 7;
constexpr uint16_t GPIO8 = 1u << 8;
constexpr uint16_t GPIO9 = 1u << 9;
constexpr uint16_t GPIO10 = 1u << 10;
constexpr uint16_t GPIO11 = 1u << 11;
constexpr uint16_t GPIO12 = 1u << 12;
constexpr uint16_t GPIO13 = 1u << 13;
constexpr uint16_t GPIO14 = 1u << 14;
constexpr uint16_t GPIO15 = 1u << 15;
constexpr uint16_t GPIO_ALL = 0xFFFF;

// RM0008 9.2.1: each pin has a 4-bit field, MODE in bits 1:0 and CNF in
// bits 3:2; pins 0-7 in CRL, pins 8-15 in CRH.
constexpr unsigned GPIO_CR_PIN_BITS = 4;
constexpr unsigned GPIO_CR_CNF_SHIFT = 2;
constexpr uint32_t GPIO_CR_PIN_MASK = 0xF;

// MODE: input, or output with its maximum speed.
constexpr uint8_t GPIO_MODE_INPUT = 0x0;
constexpr uint8_t GPIO_MODE_OUTPUT_10_MHZ = 0x1;
constexpr uint8_t GPIO_MODE_OUTPUT_2_MHZ = 0x2;
constexpr uint8_t GPIO_MODE_OUTPUT_50_MHZ = 0x3;

// CNF in input mode. Pull-up or pull-down is chosen by the ODR bit.
constexpr uint8_t GPIO_CNF_INPUT_ANALOG = 0x0;
constexpr uint8_t GPIO_CNF_INPUT_FLOAT = 0x1;
constexpr uint8_t GPIO_CNF_INPUT_PULL_UPDOWN = 0x2;

// CNF in output mode.
constexpr uint8_t GPIO_CNF_OUTPUT_PUSHPULL = 0x0;
constexpr uint8_t GPIO_CNF_OUTPUT_OPENDRAIN = 0x1;
constexpr uint8_t GPIO_CNF_OUTPUT_ALTFN_PUSHPULL = 0x2;
constexpr uint8_t GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN = 0x3;

// RM0008 9.2.5: BSRR, set bits in the low half, reset bits in the high half.
constexpr unsigned GPIO_BSRR_BR_SHIFT = 16;

// RM0008 9.2.7: LCKR lock key.
constexpr uint32_t GPIO_LCKR_LCKK = 1u << 16;

// RM0008 9.4.2: AFIO_MAPR.
constexpr mmio_register_t<uint32_t> AFIO_EVCR() { return MMIO32(AFIO_BASE + 0x00); }
constexpr mmio_register_t<uint32_t> AFIO_MAPR() { return MMIO32(AFIO_BASE + 0x04); }
constexpr mmio_register_t<uint32_t> AFIO_MAPR2() { return MMIO32(AFIO_BASE + 0x1C); }

constexpr uint32_t AFIO_MAPR_SPI1_REMAP = 1u << 0;
constexpr uint32_t AFIO_MAPR_I2C1_REMAP = 1u << 1;
constexpr uint32_t AFIO_MAPR_USART1_REMAP = 1u << 2;
constexpr uint32_t AFIO_MAPR_USART2_REMAP = 1u << 3;

constexpr unsigned AFIO_MAPR_USART3_REMAP_SHIFT = 4;
constexpr uint32_t AFIO_MAPR_USART3_REMAP_MASK = 0x3u << 4;
constexpr uint32_t AFIO_MAPR_USART3_REMAP_NO_REMAP = 0x0u << 4;
constexpr uint32_t AFIO_MAPR_USART3_REMAP_PARTIAL_REMAP = 0x1u << 4;
constexpr uint32_t AFIO_MAPR_USART3_REMAP_FULL_REMAP = 0x3u << 4;

constexpr unsigned AFIO_MAPR_TIM1_REMAP_SHIFT = 6;
constexpr uint32_t AFIO_MAPR_TIM1_REMAP_MASK = 0x3u << 6;
constexpr uint32_t AFIO_MAPR_TIM1_REMAP_NO_REMAP = 0x0u << 6;
constexpr uint32_t AFIO_MAPR_TIM1_REMAP_PARTIAL_REMAP = 0x1u << 6;
constexpr uint32_t AFIO_MAPR_TIM1_REMAP_FULL_REMAP = 0x3u << 6;

// TIM2_REMAP: partial remap 1 moves CH1/ETR to PA15 and CH2 to PB3; partial
// remap 2 moves CH3 to PB10 and CH4 to PB11; full remap does both.
constexpr unsigned AFIO_MAPR_TIM2_REMAP_SHIFT = 8;
constexpr uint32_t AFIO_MAPR_TIM2_REMAP_MASK = 0x3u << 8;
constexpr uint32_t AFIO_MAPR_TIM2_REMAP_NO_REMAP = 0x0u << 8;
constexpr uint32_t AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP1 = 0x1u << 8;
constexpr uint32_t AFIO_MAPR_TIM2_REMAP_PARTIAL_REMAP2 = 0x2u << 8;
constexpr uint32_t AFIO_MAPR_TIM2_REMAP_FULL_REMAP = 0x3u << 8;

constexpr unsigned AFIO_MAPR_TIM3_REMAP_SHIFT = 10;
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_MASK = 0x3u << 10;
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_NO_REMAP = 0x0u << 10;
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_PARTIAL_REMAP = 0x2u << 10;
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_FULL_REMAP = 0x3u << 10;

constexpr uint32_t AFIO_MAPR_TIM4_REMAP = 1u << 12;

constexpr unsigned AFIO_MAPR_CAN1_REMAP_SHIFT = 13;
constexpr uint32_t AFIO_MAPR_CAN1_REMAP_MASK = 0x3u << 13;
constexpr uint32_t AFIO_MAPR_CAN1_REMAP_PORTA = 0x0u << 13;
constexpr uint32_t AFIO_MAPR_CAN1_REMAP_PORTB = 0x2u << 13;
constexpr uint32_t AFIO_MAPR_CAN1_REMAP_PORTD = 0x3u << 13;

constexpr uint32_t AFIO_MAPR_PD01_REMAP = 1u << 15;
constexpr uint32_t AFIO_MAPR_TIM5CH4_IREMAP = 1u << 16;
constexpr uint32_t AFIO_MAPR_ADC1_ETRGINJ_REMAP = 1u << 17;
constexpr uint32_t AFIO_MAPR_ADC1_ETRGREG_REMAP = 1u << 18;
constexpr uint32_t AFIO_MAPR_ADC2_ETRGINJ_REMAP = 1u << 19;
constexpr uint32_t AFIO_MAPR_ADC2_ETRGREG_REMAP = 1u << 20;

// SWJ_CFG (write only, reads are undefined): which debug port pins are kept.
constexpr unsigned AFIO_MAPR_SWJ_SHIFT = 24;
constexpr uint32_t AFIO_MAPR_SWJ_MASK = 0x7u << 24;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_FULL_SWJ = 0x0u << 24;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_FULL_SWJ_NO_JNTRST = 0x1u << 24;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_ON = 0x2u << 24;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_JTAG_OFF_SW_OFF = 0x4u << 24;

void gpio_set_mode(uint32_t gpioport, uint8_t mode, uint8_t cnf, uint16_t gpios);
void gpio_set(uint32_t gpioport, uint16_t gpios);
void gpio_clear(uint32_t gpioport, uint16_t gpios);
uint16_t gpio_get(uint32_t gpioport, uint16_t gpios);
void gpio_toggle(uint32_t gpioport, uint16_t gpios);
uint16_t gpio_port_read(uint32_t gpioport);
void gpio_port_write(uint32_t gpioport, uint16_t data);
void gpio_port_config_lock(uint32_t gpioport, uint16_t gpios);

// Sets the debug port configuration to `swjdisable` (an AFIO_MAPR_SWJ_CFG_*
// value) and adds the remap bits `maps`; remap bits already set stay set.
void gpio_primary_remap(uint32_t swjdisable, uint32_t maps);
