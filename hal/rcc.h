// Reset and clock control (RCC) of the STM32F103: oscillators, the PLL, the
// bus prescalers, peripheral clock enables and resets, reset-cause flags.
//
// RM0008 7.3 "RCC registers" (low-, medium-, high- and XL-density devices).
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 7.3.1 .. 7.3.10: register offsets.
constexpr mmio_register_t<uint32_t> RCC_CR() { return MMIO32(RCC_BASE + 0x00); }
constexpr mmio_register_t<uint32_t> RCC_CFGR() { return MMIO32(RCC_BASE + 0x04); }
constexpr mmio_register_t<uint32_t> RCC_CIR() { return MMIO32(RCC_BASE + 0x08); }
constexpr mmio_register_t<uint32_t> RCC_APB2RSTR() { return MMIO32(RCC_BASE + 0x0C); }
constexpr mmio_register_t<uint32_t> RCC_APB1RSTR() { return MMIO32(RCC_BASE + 0x10); }
constexpr mmio_register_t<uint32_t> RCC_AHBENR() { return MMIO32(RCC_BASE + 0x14); }
constexpr mmio_register_t<uint32_t> RCC_APB2ENR() { return MMIO32(RCC_BASE + 0x18); }
constexpr mmio_register_t<uint32_t> RCC_APB1ENR() { return MMIO32(RCC_BASE + 0x1C); }
constexpr mmio_register_t<uint32_t> RCC_BDCR() { return MMIO32(RCC_BASE + 0x20); }
constexpr mmio_register_t<uint32_t> RCC_CSR() { return MMIO32(RCC_BASE + 0x24); }

// RM0008 7.3.1: RCC_CR.
constexpr uint32_t RCC_CR_HSION = 1u << 0;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_CSSON = 1u << 19;
constexpr uint32_t RCC_CR_PLLON = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

// RM0008 7.3.2: RCC_CFGR fields and the values this layer writes to them.
constexpr unsigned RCC_CFGR_SW_SHIFT = 0;
constexpr uint32_t RCC_CFGR_SW_MASK = 0x3;
constexpr unsigned RCC_CFGR_SWS_SHIFT = 2;
constexpr uint32_t RCC_CFGR_SWS_MASK = 0x3;
constexpr uint32_t RCC_CFGR_SW_HSI = 0x0;  // also the SWS encoding
constexpr uint32_t RCC_CFGR_SW_HSE = 0x1;
constexpr uint32_t RCC_CFGR_SW_PLL = 0x2;

constexpr unsigned RCC_CFGR_HPRE_SHIFT = 4;
constexpr uint32_t RCC_CFGR_HPRE_MASK = 0xF;
constexpr uint32_t RCC_CFGR_HPRE_NODIV = 0x0;

constexpr unsigned RCC_CFGR_PPRE1_SHIFT = 8;
constexpr uint32_t RCC_CFGR_PPRE1_MASK = 0x7;
constexpr unsigned RCC_CFGR_PPRE2_SHIFT = 11;
constexpr uint32_t RCC_CFGR_PPRE2_MASK = 0x7;
constexpr uint32_t RCC_CFGR_PPRE_NODIV = 0x0;  // 0xx: HCLK not divided
constexpr uint32_t RCC_CFGR_PPRE_DIV2 = 0x4;

constexpr unsigned RCC_CFGR_ADCPRE_SHIFT = 14;
constexpr uint32_t RCC_CFGR_ADCPRE_MASK = 0x3;
constexpr uint32_t RCC_CFGR_ADCPRE_DIV2 = 0x0;
constexpr uint32_t RCC_CFGR_ADCPRE_DIV4 = 0x1;
constexpr uint32_t RCC_CFGR_ADCPRE_DIV6 = 0x2;
constexpr uint32_t RCC_CFGR_ADCPRE_DIV8 = 0x3;

constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16;    // 1: HSE (through PLLXTPRE), 0: HSI/2
constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;  // 1: HSE divided by 2 before the PLL

constexpr unsigned RCC_CFGR_PLLMUL_SHIFT = 18;
constexpr uint32_t RCC_CFGR_PLLMUL_MASK = 0xF;
// PLLMUL: 0000 is x2, each step adds one, up to x16.
constexpr uint32_t rcc_cfgr_pllmul(unsigned factor) { return factor - 2; }

constexpr uint32_t RCC_CFGR_USBPRE = 1u << 22;  // 0: USB clock = PLL / 1.5

// RM0008 7.3.10: RCC_CSR, the reset-cause flags. Writing RMVF clears them all.
constexpr uint32_t RCC_CSR_LSION = 1u << 0;
constexpr uint32_t RCC_CSR_LSIRDY = 1u << 1;
constexpr uint32_t RCC_CSR_RMVF = 1u << 24;
constexpr uint32_t RCC_CSR_PINRSTF = 1u << 26;
constexpr uint32_t RCC_CSR_PORRSTF = 1u << 27;
constexpr uint32_t RCC_CSR_SFTRSTF = 1u << 28;
constexpr uint32_t RCC_CSR_IWDGRSTF = 1u << 29;
constexpr uint32_t RCC_CSR_WWDGRSTF = 1u << 30;
constexpr uint32_t RCC_CSR_LPWRRSTF = 1u << 31;
constexpr uint32_t RCC_CSR_RESET_FLAGS =
    RCC_CSR_LPWRRSTF | RCC_CSR_WWDGRSTF | RCC_CSR_IWDGRSTF | RCC_CSR_SFTRSTF | RCC_CSR_PORRSTF | RCC_CSR_PINRSTF;

// A peripheral's enable or reset bit, encoded as its register's offset in the
// RCC block (upper bits) and its bit number (low 5 bits).
constexpr uint32_t rcc_reg_bit(uint32_t offset, unsigned bit) { return (offset << 5) + bit; }
constexpr uint32_t rcc_reg_offset(uint32_t reg_bit) { return reg_bit >> 5; }
constexpr uint32_t rcc_bit_mask(uint32_t reg_bit) { return 1u << (reg_bit & 0x1F); }

// RM0008 7.3.6 (AHBENR, 0x14), 7.3.7 (APB2ENR, 0x18), 7.3.8 (APB1ENR, 0x1C).
enum rcc_periph_clken : uint32_t {
    RCC_DMA1 = rcc_reg_bit(0x14, 0),
    RCC_DMA2 = rcc_reg_bit(0x14, 1),
    RCC_SRAM = rcc_reg_bit(0x14, 2),
    RCC_FLTF = rcc_reg_bit(0x14, 4),
    RCC_CRC = rcc_reg_bit(0x14, 6),
    RCC_FSMC = rcc_reg_bit(0x14, 8),
    RCC_SDIO = rcc_reg_bit(0x14, 10),

    RCC_AFIO = rcc_reg_bit(0x18, 0),
    RCC_GPIOA = rcc_reg_bit(0x18, 2),
    RCC_GPIOB = rcc_reg_bit(0x18, 3),
    RCC_GPIOC = rcc_reg_bit(0x18, 4),
    RCC_GPIOD = rcc_reg_bit(0x18, 5),
    RCC_GPIOE = rcc_reg_bit(0x18, 6),
    RCC_GPIOF = rcc_reg_bit(0x18, 7),
    RCC_GPIOG = rcc_reg_bit(0x18, 8),
    RCC_ADC1 = rcc_reg_bit(0x18, 9),
    RCC_ADC2 = rcc_reg_bit(0x18, 10),
    RCC_TIM1 = rcc_reg_bit(0x18, 11),
    RCC_SPI1 = rcc_reg_bit(0x18, 12),
    RCC_TIM8 = rcc_reg_bit(0x18, 13),
    RCC_USART1 = rcc_reg_bit(0x18, 14),
    RCC_ADC3 = rcc_reg_bit(0x18, 15),

    RCC_TIM2 = rcc_reg_bit(0x1C, 0),
    RCC_TIM3 = rcc_reg_bit(0x1C, 1),
    RCC_TIM4 = rcc_reg_bit(0x1C, 2),
    RCC_TIM5 = rcc_reg_bit(0x1C, 3),
    RCC_TIM6 = rcc_reg_bit(0x1C, 4),
    RCC_TIM7 = rcc_reg_bit(0x1C, 5),
    RCC_WWDG = rcc_reg_bit(0x1C, 11),
    RCC_SPI2 = rcc_reg_bit(0x1C, 14),
    RCC_SPI3 = rcc_reg_bit(0x1C, 15),
    RCC_USART2 = rcc_reg_bit(0x1C, 17),
    RCC_USART3 = rcc_reg_bit(0x1C, 18),
    RCC_UART4 = rcc_reg_bit(0x1C, 19),
    RCC_UART5 = rcc_reg_bit(0x1C, 20),
    RCC_I2C1 = rcc_reg_bit(0x1C, 21),
    RCC_I2C2 = rcc_reg_bit(0x1C, 22),
    RCC_USB = rcc_reg_bit(0x1C, 23),
    RCC_CAN = rcc_reg_bit(0x1C, 25),
    RCC_BKP = rcc_reg_bit(0x1C, 27),
    RCC_PWR = rcc_reg_bit(0x1C, 28),
    RCC_DAC = rcc_reg_bit(0x1C, 29),
};

// RM0008 7.3.4 (APB2RSTR, 0x0C), 7.3.5 (APB1RSTR, 0x10).
enum rcc_periph_rst : uint32_t {
    RST_AFIO = rcc_reg_bit(0x0C, 0),
    RST_GPIOA = rcc_reg_bit(0x0C, 2),
    RST_GPIOB = rcc_reg_bit(0x0C, 3),
    RST_GPIOC = rcc_reg_bit(0x0C, 4),
    RST_GPIOD = rcc_reg_bit(0x0C, 5),
    RST_GPIOE = rcc_reg_bit(0x0C, 6),
    RST_GPIOF = rcc_reg_bit(0x0C, 7),
    RST_GPIOG = rcc_reg_bit(0x0C, 8),
    RST_ADC1 = rcc_reg_bit(0x0C, 9),
    RST_ADC2 = rcc_reg_bit(0x0C, 10),
    RST_TIM1 = rcc_reg_bit(0x0C, 11),
    RST_SPI1 = rcc_reg_bit(0x0C, 12),
    RST_TIM8 = rcc_reg_bit(0x0C, 13),
    RST_USART1 = rcc_reg_bit(0x0C, 14),
    RST_ADC3 = rcc_reg_bit(0x0C, 15),

    RST_TIM2 = rcc_reg_bit(0x10, 0),
    RST_TIM3 = rcc_reg_bit(0x10, 1),
    RST_TIM4 = rcc_reg_bit(0x10, 2),
    RST_TIM5 = rcc_reg_bit(0x10, 3),
    RST_TIM6 = rcc_reg_bit(0x10, 4),
    RST_TIM7 = rcc_reg_bit(0x10, 5),
    RST_WWDG = rcc_reg_bit(0x10, 11),
    RST_SPI2 = rcc_reg_bit(0x10, 14),
    RST_SPI3 = rcc_reg_bit(0x10, 15),
    RST_USART2 = rcc_reg_bit(0x10, 17),
    RST_USART3 = rcc_reg_bit(0x10, 18),
    RST_UART4 = rcc_reg_bit(0x10, 19),
    RST_UART5 = rcc_reg_bit(0x10, 20),
    RST_I2C1 = rcc_reg_bit(0x10, 21),
    RST_I2C2 = rcc_reg_bit(0x10, 22),
    RST_USB = rcc_reg_bit(0x10, 23),
    RST_CAN = rcc_reg_bit(0x10, 25),
    RST_BKP = rcc_reg_bit(0x10, 27),
    RST_PWR = rcc_reg_bit(0x10, 28),
    RST_DAC = rcc_reg_bit(0x10, 29),
};

// The oscillators and the PLL, by their on/ready bit pair in RCC_CR.
enum rcc_osc : uint8_t {
    RCC_HSI,
    RCC_HSE,
    RCC_PLL,
};

// Bus clocks in Hz. At reset the chip runs on the 8 MHz HSI with every
// prescaler at 1; the clock setup updates them.
extern uint32_t rcc_ahb_frequency;
extern uint32_t rcc_apb1_frequency;
extern uint32_t rcc_apb2_frequency;

void rcc_periph_clock_enable(rcc_periph_clken clken);
void rcc_periph_clock_disable(rcc_periph_clken clken);
// Whether the peripheral's clock enable bit is set.
bool rcc_periph_clock_enabled(rcc_periph_clken clken);
void rcc_periph_reset_hold(rcc_periph_rst rst);
void rcc_periph_reset_release(rcc_periph_rst rst);
void rcc_periph_reset_pulse(rcc_periph_rst rst);

void rcc_osc_on(rcc_osc osc);
void rcc_osc_off(rcc_osc osc);
bool rcc_is_osc_ready(rcc_osc osc);
void rcc_wait_for_osc_ready(rcc_osc osc);
void rcc_wait_for_osc_not_ready(rcc_osc osc);

void rcc_set_sysclk_source(uint32_t sw);
uint32_t rcc_system_clock_source();
void rcc_wait_for_sysclk_status(uint32_t sws);

void rcc_set_hpre(uint32_t hpre);
void rcc_set_ppre1(uint32_t ppre);
void rcc_set_ppre2(uint32_t ppre);
void rcc_set_adcpre(uint32_t adcpre);
void rcc_set_pll_multiplication_factor(uint32_t pllmul);
void rcc_set_pll_source(bool hse);
void rcc_set_pllxtpre(bool hse_div2);

// 72 MHz system clock from an 8 MHz crystal: HSE x9 through the PLL, AHB and
// APB2 at 72 MHz, APB1 at 36 MHz, ADC at 12 MHz, flash with two wait states.
void rcc_clock_setup_in_hse_8mhz_out_72mhz();
