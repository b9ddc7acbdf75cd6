// General-purpose and advanced-control timers of the STM32F103 (TIM1 ..
// TIM8): time base, output compare and PWM, the main output of TIM1/TIM8,
// interrupt enables and status flags. The instances (TIM1 ...) are in
// memorymap.h.
//
// RM0008 14.4 "TIM1&TIM8 registers" and 15.4 "TIMx registers" (TIM2..TIM5);
// both share the layout used here, the general-purpose timers without RCR
// and BDTR. Not covered yet: input capture, slave
// modes, DMA, complementary outputs and dead time.
#pragma once

#include <cstdint>

#include "hal/memorymap.h"
#include "hal/mmio.h"

// RM0008 14.4.1 .. 14.4.20: register offsets.
constexpr mmio_register_t<uint32_t> TIM_CR1(uint32_t timer) { return MMIO32(timer + 0x00); }
constexpr mmio_register_t<uint32_t> TIM_CR2(uint32_t timer) { return MMIO32(timer + 0x04); }
constexpr mmio_register_t<uint32_t> TIM_SMCR(uint32_t timer) { return MMIO32(timer + 0x08); }
constexpr mmio_register_t<uint32_t> TIM_DIER(uint32_t timer) { return MMIO32(timer + 0x0C); }
constexpr mmio_register_t<uint32_t> TIM_SR(uint32_t timer) { return MMIO32(timer + 0x10); }
constexpr mmio_register_t<uint32_t> TIM_EGR(uint32_t timer) { return MMIO32(timer + 0x14); }
constexpr mmio_register_t<uint32_t> TIM_CCMR1(uint32_t timer) { return MMIO32(timer + 0x18); }
constexpr mmio_register_t<uint32_t> TIM_CCMR2(uint32_t timer) { return MMIO32(timer + 0x1C); }
constexpr mmio_register_t<uint32_t> TIM_CCER(uint32_t timer) { return MMIO32(timer + 0x20); }
constexpr mmio_register_t<uint32_t> TIM_CNT(uint32_t timer) { return MMIO32(timer + 0x24); }
constexpr mmio_register_t<uint32_t> TIM_PSC(uint32_t timer) { return MMIO32(timer + 0x28); }
constexpr mmio_register_t<uint32_t> TIM_ARR(uint32_t timer) { return MMIO32(timer + 0x2C); }
constexpr mmio_register_t<uint32_t> TIM_RCR(uint32_t timer) { return MMIO32(timer + 0x30); }
constexpr mmio_register_t<uint32_t> TIM_CCR1(uint32_t timer) { return MMIO32(timer + 0x34); }
constexpr mmio_register_t<uint32_t> TIM_CCR2(uint32_t timer) { return MMIO32(timer + 0x38); }
constexpr mmio_register_t<uint32_t> TIM_CCR3(uint32_t timer) { return MMIO32(timer + 0x3C); }
constexpr mmio_register_t<uint32_t> TIM_CCR4(uint32_t timer) { return MMIO32(timer + 0x40); }
constexpr mmio_register_t<uint32_t> TIM_BDTR(uint32_t timer) { return MMIO32(timer + 0x44); }

// RM0008 14.4.1: CR1.
constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_UDIS = 1u << 1;
constexpr uint32_t TIM_CR1_URS = 1u << 2;
constexpr uint32_t TIM_CR1_OPM = 1u << 3;
constexpr uint32_t TIM_CR1_DIR_UP = 0;
constexpr uint32_t TIM_CR1_DIR_DOWN = 1u << 4;
constexpr uint32_t TIM_CR1_CMS_MASK = 0x3u << 5;
constexpr uint32_t TIM_CR1_CMS_EDGE = 0x0u << 5;
constexpr uint32_t TIM_CR1_CMS_CENTER_1 = 0x1u << 5;
constexpr uint32_t TIM_CR1_CMS_CENTER_2 = 0x2u << 5;
constexpr uint32_t TIM_CR1_CMS_CENTER_3 = 0x3u << 5;
constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
constexpr uint32_t TIM_CR1_CKD_MASK = 0x3u << 8;
constexpr uint32_t TIM_CR1_CKD_CK_INT = 0x0u << 8;
constexpr uint32_t TIM_CR1_CKD_CK_INT_MUL_2 = 0x1u << 8;
constexpr uint32_t TIM_CR1_CKD_CK_INT_MUL_4 = 0x2u << 8;

// RM0008 14.4.4, 14.4.5: DIER enables and SR flags share their bit numbers.
// SR flags are cleared by writing 0 (rc_w0); writing 1 leaves them.
constexpr uint32_t TIM_DIER_UIE = 1u << 0;
constexpr uint32_t TIM_DIER_CC1IE = 1u << 1;
constexpr uint32_t TIM_DIER_CC2IE = 1u << 2;
constexpr uint32_t TIM_DIER_CC3IE = 1u << 3;
constexpr uint32_t TIM_DIER_CC4IE = 1u << 4;
constexpr uint32_t TIM_DIER_TIE = 1u << 6;
constexpr uint32_t TIM_DIER_BIE = 1u << 7;
constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_SR_CC1IF = 1u << 1;
constexpr uint32_t TIM_SR_CC2IF = 1u << 2;
constexpr uint32_t TIM_SR_CC3IF = 1u << 3;
constexpr uint32_t TIM_SR_CC4IF = 1u << 4;
constexpr uint32_t TIM_SR_TIF = 1u << 6;
constexpr uint32_t TIM_SR_BIF = 1u << 7;
// Every flag of SR (bits 0..7 and the overcapture flags 9..12).
constexpr uint32_t TIM_SR_FLAGS = 0x1EFF;

// RM0008 14.4.6: EGR.
constexpr uint32_t TIM_EGR_UG = 1u << 0;

// RM0008 14.4.7, 14.4.8: per channel an 8-bit field in CCMR1 (channels 1, 2)
// or CCMR2 (3, 4): CCxS in bits 1:0 (00 = output), OCxPE bit 3, OCxM 6:4.
constexpr unsigned TIM_CCMR_CHANNEL_BITS = 8;
constexpr uint32_t TIM_CCMR_CCS_MASK = 0x3;
constexpr uint32_t TIM_CCMR_OCPE = 1u << 3;
constexpr unsigned TIM_CCMR_OCM_SHIFT = 4;
constexpr uint32_t TIM_CCMR_OCM_MASK = 0x7u << 4;

// RM0008 14.4.9: CCER, 4 bits per channel: CCxE, CCxP, CCxNE, CCxNP.
constexpr unsigned TIM_CCER_CHANNEL_BITS = 4;
constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
constexpr uint32_t TIM_CCER_CC1P = 1u << 1;

// RM0008 14.4.18: BDTR, main output enable (TIM1 and TIM8 only).
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;

// Output compare channels.
enum tim_oc_id : uint8_t {
    TIM_OC1 = 0,
    TIM_OC2 = 1,
    TIM_OC3 = 2,
    TIM_OC4 = 3,
};

// OCxM: what the output does when the counter meets the compare value.
enum tim_oc_mode : uint8_t {
    TIM_OCM_FROZEN = 0,
    TIM_OCM_ACTIVE = 1,
    TIM_OCM_INACTIVE = 2,
    TIM_OCM_TOGGLE = 3,
    TIM_OCM_FORCE_LOW = 4,
    TIM_OCM_FORCE_HIGH = 5,
    TIM_OCM_PWM1 = 6,  // active while CNT < CCRx when counting up
    TIM_OCM_PWM2 = 7,
};

// Holds and releases the timer's reset line in RCC: every register back to
// its reset value. Only the timers this layer knows (TIM1..TIM8) are reset.
void timer_reset(uint32_t timer);
// Clock division (TIM_CR1_CKD_*), alignment (TIM_CR1_CMS_*) and direction
// (TIM_CR1_DIR_*).
void timer_set_mode(uint32_t timer, uint32_t clock_div, uint32_t alignment, uint32_t direction);
// The counter clock is the timer clock / (prescaler + 1). The new value is
// taken at the next update event.
void timer_set_prescaler(uint32_t timer, uint32_t value);
// Auto-reload value: the counter counts 0 .. period (period + 1 counts).
void timer_set_period(uint32_t timer, uint32_t period);
void timer_set_counter(uint32_t timer, uint32_t count);
uint32_t timer_get_counter(uint32_t timer);
void timer_enable_counter(uint32_t timer);
void timer_disable_counter(uint32_t timer);
// What raises the update event's flag and interrupt: only a counter overflow
// (URS set), or also UG from software (URS clear, the reset value).
void timer_update_on_overflow(uint32_t timer);
void timer_update_on_any(uint32_t timer);
// Makes the channel an output and selects its compare mode.
void timer_set_oc_mode(uint32_t timer, tim_oc_id oc_id, tim_oc_mode oc_mode);
void timer_set_oc_value(uint32_t timer, tim_oc_id oc_id, uint32_t value);
void timer_enable_oc_output(uint32_t timer, tim_oc_id oc_id);
void timer_disable_oc_output(uint32_t timer, tim_oc_id oc_id);
// TIM1 and TIM8: the channel outputs reach their pins only with MOE set.
void timer_enable_break_main_output(uint32_t timer);
void timer_disable_break_main_output(uint32_t timer);
// Interrupt enables (TIM_DIER_*).
void timer_enable_irq(uint32_t timer, uint32_t irq);
void timer_disable_irq(uint32_t timer, uint32_t irq);
// Status flags (TIM_SR_*).
bool timer_get_flag(uint32_t timer, uint32_t flag);
void timer_clear_flag(uint32_t timer, uint32_t flag);
