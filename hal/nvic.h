// Nested vectored interrupt controller of the Cortex-M3, with the interrupt
// request numbers of the STM32F103.
//
// ARMv7-M B3.4 "Nested Vectored Interrupt Controller"; request numbers from
// RM0008 10.1.2 "Interrupt and exception vectors".
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"
#include "hal/vector.h"

// ARMv7-M B3.4.3: one bit per request, 32 requests per register.
constexpr mmio_register_t<uint32_t> NVIC_ISER(unsigned n) { return MMIO32(NVIC_BASE + 0x000 + n * 4); }
// Writing ones here disables requests, while a read returns the enable bits, the same as ISER.
// Hence `|=` on this register would write back every enabled bit and disable the whole bank;
// assign the single bit instead.
constexpr mmio_register_t<uint32_t> NVIC_ICER(unsigned n) { return MMIO32(NVIC_BASE + 0x080 + n * 4); }
// Reads give the pending bits. Request 37 sits in register 1, bit 5, so its word is at NVIC_BASE +
// 0x104.
constexpr mmio_register_t<uint32_t> NVIC_ISPR(unsigned n) { return MMIO32(NVIC_BASE + 0x100 + n * 4); }
// Reads also give the pending bits, so a read-modify-write would drop every pending request of the
// bank.
constexpr mmio_register_t<uint32_t> NVIC_ICPR(unsigned n) { return MMIO32(NVIC_BASE + 0x180 + n * 4); }
// Read-only state: a bit stays set from handler entry to its return, including while a higher
// priority handler preempts it.
constexpr mmio_register_t<uint32_t> NVIC_IABR(unsigned n) { return MMIO32(NVIC_BASE + 0x200 + n * 4); }
// One priority byte per request.
constexpr mmio_register_t<uint8_t> NVIC_IPR(unsigned irqn) { return MMIO8(NVIC_BASE + 0x300 + irqn); }
// Software trigger interrupt register (0xE000EF00).
constexpr mmio_register_t<uint32_t> NVIC_STIR() { return MMIO32(NVIC_BASE + 0xE00); }

// RM0008 10.1.2: interrupt requests. 60 to 67 exist on connectivity-line
// devices only; the high-density line leaves them reserved.
constexpr uint8_t NVIC_WWDG_IRQ = 0;
constexpr uint8_t NVIC_PVD_IRQ = 1;
constexpr uint8_t NVIC_TAMPER_IRQ = 2;
constexpr uint8_t NVIC_RTC_IRQ = 3;
constexpr uint8_t NVIC_FLASH_IRQ = 4;
constexpr uint8_t NVIC_RCC_IRQ = 5;
constexpr uint8_t NVIC_EXTI0_IRQ = 6;
constexpr uint8_t NVIC_EXTI1_IRQ = 7;
constexpr uint8_t NVIC_EXTI2_IRQ = 8;
constexpr uint8_t NVIC_EXTI3_IRQ = 9;
constexpr uint8_t NVIC_EXTI4_IRQ = 10;
constexpr uint8_t NVIC_DMA1_CHANNEL1_IRQ = 11;
constexpr uint8_t NVIC_DMA1_CHANNEL2_IRQ = 12;
constexpr uint8_t NVIC_DMA1_CHANNEL3_IRQ = 13;
constexpr uint8_t NVIC_DMA1_CHANNEL4_IRQ = 14;
constexpr uint8_t NVIC_DMA1_CHANNEL5_IRQ = 15;
constexpr uint8_t NVIC_DMA1_CHANNEL6_IRQ = 16;
constexpr uint8_t NVIC_DMA1_CHANNEL7_IRQ = 17;
constexpr uint8_t NVIC_ADC1_2_IRQ = 18;
// One vector serves two peripherals, so its handler has to check the status flags of whichever are
// in use.
constexpr uint8_t NVIC_USB_HP_CAN_TX_IRQ = 19;
constexpr uint8_t NVIC_USB_LP_CAN_RX0_IRQ = 20;
constexpr uint8_t NVIC_CAN_RX1_IRQ = 21;
constexpr uint8_t NVIC_CAN_SCE_IRQ = 22;
constexpr uint8_t NVIC_EXTI9_5_IRQ = 23;
constexpr uint8_t NVIC_TIM1_BRK_IRQ = 24;
constexpr uint8_t NVIC_TIM1_UP_IRQ = 25;
constexpr uint8_t NVIC_TIM1_TRG_COM_IRQ = 26;
constexpr uint8_t NVIC_TIM1_CC_IRQ = 27;
constexpr uint8_t NVIC_TIM2_IRQ = 28;
constexpr uint8_t NVIC_TIM3_IRQ = 29;
constexpr uint8_t NVIC_TIM4_IRQ = 30;
constexpr uint8_t NVIC_I2C1_EV_IRQ = 31;
// First request of the second bank: 32 / 32 = 1, bit 0, whereas the event request 31 is bit 31 of
// bank 0. The I2C1 pair therefore needs two register writes.
constexpr uint8_t NVIC_I2C1_ER_IRQ = 32;
constexpr uint8_t NVIC_I2C2_EV_IRQ = 33;
constexpr uint8_t NVIC_I2C2_ER_IRQ = 34;
constexpr uint8_t NVIC_SPI1_IRQ = 35;
constexpr uint8_t NVIC_SPI2_IRQ = 36;
constexpr uint8_t NVIC_USART1_IRQ = 37;
constexpr uint8_t NVIC_USART2_IRQ = 38;
constexpr uint8_t NVIC_USART3_IRQ = 39;
constexpr uint8_t NVIC_EXTI15_10_IRQ = 40;
constexpr uint8_t NVIC_RTC_ALARM_IRQ = 41;
constexpr uint8_t NVIC_USB_WAKEUP_IRQ = 42;
constexpr uint8_t NVIC_TIM8_BRK_IRQ = 43;
constexpr uint8_t NVIC_TIM8_UP_IRQ = 44;
constexpr uint8_t NVIC_TIM8_TRG_COM_IRQ = 45;
constexpr uint8_t NVIC_TIM8_CC_IRQ = 46;
constexpr uint8_t NVIC_ADC3_IRQ = 47;
constexpr uint8_t NVIC_FSMC_IRQ = 48;
constexpr uint8_t NVIC_SDIO_IRQ = 49;
constexpr uint8_t NVIC_TIM5_IRQ = 50;
constexpr uint8_t NVIC_SPI3_IRQ = 51;
constexpr uint8_t NVIC_UART4_IRQ = 52;
constexpr uint8_t NVIC_UART5_IRQ = 53;
constexpr uint8_t NVIC_TIM6_IRQ = 54;
constexpr uint8_t NVIC_TIM7_IRQ = 55;
constexpr uint8_t NVIC_DMA2_CHANNEL1_IRQ = 56;
constexpr uint8_t NVIC_DMA2_CHANNEL2_IRQ = 57;
constexpr uint8_t NVIC_DMA2_CHANNEL3_IRQ = 58;
// Channels 4 and 5 share this request on high-density devices; connectivity-line devices give
// channel 5 its own, 60.
constexpr uint8_t NVIC_DMA2_CHANNEL4_5_IRQ = 59;
constexpr uint8_t NVIC_DMA2_CHANNEL5_IRQ = 60;
constexpr uint8_t NVIC_ETH_IRQ = 61;
constexpr uint8_t NVIC_ETH_WKUP_IRQ = 62;
constexpr uint8_t NVIC_CAN2_TX_IRQ = 63;
constexpr uint8_t NVIC_CAN2_RX0_IRQ = 64;
constexpr uint8_t NVIC_CAN2_RX1_IRQ = 65;
constexpr uint8_t NVIC_CAN2_SCE_IRQ = 66;
constexpr uint8_t NVIC_OTG_FS_IRQ = 67;
// Numbering starts at 0, so the last request plus one is the count, 68. A request added past this
// one has to move both together.
static_assert(NVIC_OTG_FS_IRQ + 1 == NVIC_IRQ_COUNT);

// A request that is already pending can fire as soon as it is enabled; clear it first if a stale
// one must not run.
void nvic_enable_irq(uint8_t irqn);
// Leaves the pending bit alone: events that arrive while disabled are kept and fire on the next
// enable.
void nvic_disable_irq(uint8_t irqn);
uint8_t nvic_get_pending_irq(uint8_t irqn);
// On a disabled request this only records it; the handler runs once the request is enabled.
void nvic_set_pending_irq(uint8_t irqn);
// A peripheral that still asserts its interrupt line sets the bit again, so clear the flag in the
// peripheral first.
void nvic_clear_pending_irq(uint8_t irqn);
uint8_t nvic_get_active_irq(uint8_t irqn);
// Reports the NVIC enable bit only; interrupts masked in the core, as by PRIMASK, still read as
// enabled here.
uint8_t nvic_get_irq_enabled(uint8_t irqn);
// The STM32F103 implements the upper 4 bits of each priority byte.
void nvic_set_priority(uint8_t irqn, uint8_t priority);
