// Memory map of the STM32F103 high-density line: the base addresses of the
// peripheral blocks, and nothing else. Register offsets and bits live in
// each peripheral's header.
//
// RM0008 3.3 "Memory map" (register boundary addresses); the
// Cortex-M3 system control space from the ARMv7-M architecture manual B3.2.
#pragma once

#include <cstdint>

// RM0008 3.3: the three peripheral buses.
constexpr uint32_t PERIPH_BASE = 0x40000000;
constexpr uint32_t PERIPH_BASE_APB1 = PERIPH_BASE + 0x00000;
constexpr uint32_t PERIPH_BASE_APB2 = PERIPH_BASE + 0x10000;
constexpr uint32_t PERIPH_BASE_AHB = PERIPH_BASE + 0x18000;

// APB1
constexpr uint32_t TIM2_BASE = PERIPH_BASE_APB1 + 0x0000;
constexpr uint32_t TIM3_BASE = PERIPH_BASE_APB1 + 0x0400;
constexpr uint32_t TIM4_BASE = PERIPH_BASE_APB1 + 0x0800;
constexpr uint32_t TIM5_BASE = PERIPH_BASE_APB1 + 0x0C00;
constexpr uint32_t TIM6_BASE = PERIPH_BASE_APB1 + 0x1000;
constexpr uint32_t TIM7_BASE = PERIPH_BASE_APB1 + 0x1400;
constexpr uint32_t RTC_BASE = PERIPH_BASE_APB1 + 0x2800;
constexpr uint32_t WWDG_BASE = PERIPH_BASE_APB1 + 0x2C00;
constexpr uint32_t IWDG_BASE = PERIPH_BASE_APB1 + 0x3000;
constexpr uint32_t SPI2_BASE = PERIPH_BASE_APB1 + 0x3800;
constexpr uint32_t SPI3_BASE = PERIPH_BASE_APB1 + 0x3C00;
constexpr uint32_t USART2_BASE = PERIPH_BASE_APB1 + 0x4400;
constexpr uint32_t USART3_BASE = PERIPH_BASE_APB1 + 0x4800;
constexpr uint32_t UART4_BASE = PERIPH_BASE_APB1 + 0x4C00;
constexpr uint32_t UART5_BASE = PERIPH_BASE_APB1 + 0x5000;
constexpr uint32_t I2C1_BASE = PERIPH_BASE_APB1 + 0x5400;
constexpr uint32_t I2C2_BASE = PERIPH_BASE_APB1 + 0x5800;
constexpr uint32_t USB_DEV_FS_BASE = PERIPH_BASE_APB1 + 0x5C00;
// RM0008 USB chapter: the 512-byte packet buffer memory shared by the USB
// peripheral and bxCAN, seen by the processor with a 32-bit stride.
constexpr uint32_t USB_PMA_BASE = PERIPH_BASE_APB1 + 0x6000;
constexpr uint32_t BX_CAN1_BASE = PERIPH_BASE_APB1 + 0x6400;
constexpr uint32_t BACKUP_REGS_BASE = PERIPH_BASE_APB1 + 0x6C00;
constexpr uint32_t POWER_CONTROL_BASE = PERIPH_BASE_APB1 + 0x7000;
constexpr uint32_t DAC_BASE = PERIPH_BASE_APB1 + 0x7400;

// APB2
constexpr uint32_t AFIO_BASE = PERIPH_BASE_APB2 + 0x0000;
constexpr uint32_t EXTI_BASE = PERIPH_BASE_APB2 + 0x0400;
constexpr uint32_t GPIO_PORT_A_BASE = PERIPH_BASE_APB2 + 0x0800;
constexpr uint32_t GPIO_PORT_B_BASE = PERIPH_BASE_APB2 + 0x0C00;
constexpr uint32_t GPIO_PORT_C_BASE = PERIPH_BASE_APB2 + 0x1000;
constexpr uint32_t GPIO_PORT_D_BASE = PERIPH_BASE_APB2 + 0x1400;
constexpr uint32_t GPIO_PORT_E_BASE = PERIPH_BASE_APB2 + 0x1800;
constexpr uint32_t GPIO_PORT_F_BASE = PERIPH_BASE_APB2 + 0x1C00;
constexpr uint32_t GPIO_PORT_G_BASE = PERIPH_BASE_APB2 + 0x2000;
constexpr uint32_t ADC1_BASE = PERIPH_BASE_APB2 + 0x2400;
constexpr uint32_t ADC2_BASE = PERIPH_BASE_APB2 + 0x2800;
constexpr uint32_t TIM1_BASE = PERIPH_BASE_APB2 + 0x2C00;
constexpr uint32_t SPI1_BASE = PERIPH_BASE_APB2 + 0x3000;
constexpr uint32_t TIM8_BASE = PERIPH_BASE_APB2 + 0x3400;
constexpr uint32_t USART1_BASE = PERIPH_BASE_APB2 + 0x3800;
constexpr uint32_t ADC3_BASE = PERIPH_BASE_APB2 + 0x3C00;

// AHB
constexpr uint32_t SDIO_BASE = PERIPH_BASE_AHB + 0x0000;
constexpr uint32_t DMA1_BASE = PERIPH_BASE_AHB + 0x8000;
constexpr uint32_t DMA2_BASE = PERIPH_BASE_AHB + 0x8400;
constexpr uint32_t RCC_BASE = PERIPH_BASE_AHB + 0x9000;
constexpr uint32_t FLASH_MEM_INTERFACE_BASE = PERIPH_BASE_AHB + 0xA000;
constexpr uint32_t CRC_BASE = PERIPH_BASE_AHB + 0xB000;

// Instances as the peripheral functions take them (`uint32_t usart` ...).
constexpr uint32_t GPIOA = GPIO_PORT_A_BASE;
constexpr uint32_t GPIOB = GPIO_PORT_B_BASE;
constexpr uint32_t GPIOC = GPIO_PORT_C_BASE;
constexpr uint32_t GPIOD = GPIO_PORT_D_BASE;
constexpr uint32_t GPIOE = GPIO_PORT_E_BASE;
constexpr uint32_t GPIOF = GPIO_PORT_F_BASE;
constexpr uint32_t GPIOG = GPIO_PORT_G_BASE;
constexpr uint32_t USART1 = USART1_BASE;
constexpr uint32_t USART2 = USART2_BASE;
constexpr uint32_t USART3 = USART3_BASE;
constexpr uint32_t UART4 = UART4_BASE;
constexpr uint32_t UART5 = UART5_BASE;
constexpr uint32_t I2C1 = I2C1_BASE;
constexpr uint32_t I2C2 = I2C2_BASE;
constexpr uint32_t SPI1 = SPI1_BASE;
constexpr uint32_t SPI2 = SPI2_BASE;
constexpr uint32_t SPI3 = SPI3_BASE;
constexpr uint32_t TIM1 = TIM1_BASE;
constexpr uint32_t TIM2 = TIM2_BASE;
constexpr uint32_t TIM3 = TIM3_BASE;
constexpr uint32_t TIM4 = TIM4_BASE;
constexpr uint32_t TIM5 = TIM5_BASE;
constexpr uint32_t TIM6 = TIM6_BASE;
constexpr uint32_t TIM7 = TIM7_BASE;
constexpr uint32_t TIM8 = TIM8_BASE;
constexpr uint32_t ADC1 = ADC1_BASE;
constexpr uint32_t ADC2 = ADC2_BASE;
constexpr uint32_t ADC3 = ADC3_BASE;
constexpr uint32_t DAC1 = DAC_BASE;

// ARMv7-M B3.2: system control space of the Cortex-M3.
constexpr uint32_t PPBI_BASE = 0xE0000000;
constexpr uint32_t SCS_BASE = PPBI_BASE + 0xE000;
constexpr uint32_t SYS_TICK_BASE = SCS_BASE + 0x0010;
constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100;
constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00;

// RM0008 31.6: debug MCU registers (IDCODE, CR), on the private peripheral bus.
constexpr uint32_t DBGMCU_BASE = PPBI_BASE + 0x42000;

// RM0008 30.1 and 30.2: the device electronic signature in system memory.
constexpr uint32_t DESIG_FLASH_SIZE_BASE = 0x1FFFF7E0;
constexpr uint32_t DESIG_UNIQUE_ID_BASE = 0x1FFFF7E8;
