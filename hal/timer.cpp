// Timers.
#include "hal/timer.h"

#include "hal/rcc.h"

// Programs the STM32F103 timers, each named by its register base address: time base, compare
// channels, main output, interrupts and flags. Apart from timer_reset, which goes through RCC, the
// functions work straight on the timer's registers and keep no state in memory. Because a reset
// discards the whole configuration, timer_reset belongs before the other set-up calls, and
// timer_enable_counter normally comes last.
void timer_reset(uint32_t timer)
{
    switch (timer) {
    case TIM1: rcc_periph_reset_pulse(RST_TIM1); break;
    case TIM2: rcc_periph_reset_pulse(RST_TIM2); break;
    case TIM3: rcc_periph_reset_pulse(RST_TIM3); break;
    case TIM4: rcc_periph_reset_pulse(RST_TIM4); break;
    case TIM5: rcc_periph_reset_pulse(RST_TIM5); break;
    case TIM6: rcc_periph_reset_pulse(RST_TIM6); break;
    case TIM7: rcc_periph_reset_pulse(RST_TIM7); break;
    case TIM8: rcc_periph_reset_pulse(RST_TIM8); break;
    default: break;
    }
}

void timer_set_mode(uint32_t timer, uint32_t clock_div, uint32_t alignment, uint32_t direction)
{
    // Only these fields are replaced, so CEN, URS and ARPE survive a mode change, and stray
    // argument bits are dropped.
    const uint32_t fields = TIM_CR1_CKD_MASK | TIM_CR1_CMS_MASK | TIM_CR1_DIR_DOWN;
    TIM_CR1(timer) = (TIM_CR1(timer) & ~fields) | ((clock_div | alignment | direction) & fields);
}

// The mask wraps and does not clamp: 0x10000 is written as 0, which divides by 1.
void timer_set_prescaler(uint32_t timer, uint32_t value) { TIM_PSC(timer) = value & 0xFFFF; }

void timer_set_period(uint32_t timer, uint32_t period) { TIM_ARR(timer) = period & 0xFFFF; }

void timer_set_counter(uint32_t timer, uint32_t count) { TIM_CNT(timer) = count & 0xFFFF; }

uint32_t timer_get_counter(uint32_t timer) { return TIM_CNT(timer) & 0xFFFF; }

void timer_enable_counter(uint32_t timer) { TIM_CR1(timer) |= TIM_CR1_CEN; }

void timer_disable_counter(uint32_t timer) { TIM_CR1(timer) &= ~TIM_CR1_CEN; }

void timer_update_on_overflow(uint32_t timer) { TIM_CR1(timer) |= TIM_CR1_URS; }

void timer_update_on_any(uint32_t timer) { TIM_CR1(timer) &= ~TIM_CR1_URS; }

// The CCMR register and the shift of the channel's field in it.
static mmio_register_t<uint32_t> timer_ccmr(uint32_t timer, tim_oc_id oc_id, unsigned* shift)
{
    *shift = (oc_id % 2u) * TIM_CCMR_CHANNEL_BITS;
    // TIM_OC2 (1) gives CCMR1 with shift 8; TIM_OC3 (2) gives CCMR2 with shift 0.
    return oc_id < TIM_OC3 ? TIM_CCMR1(timer) : TIM_CCMR2(timer);
}

void timer_set_oc_mode(uint32_t timer, tim_oc_id oc_id, tim_oc_mode oc_mode)
{
    // Checked first because timer_ccmr would map a larger id onto a CCMR2 channel.
    if (oc_id > TIM_OC4) {
        return;
    }
    unsigned shift = 0;
    mmio_register_t<uint32_t> ccmr = timer_ccmr(timer, oc_id, &shift);
    // Clearing CCxS makes the channel an output; OCxPE is outside the mask and keeps its value.
    // The hardware accepts CCxS only while the channel is off, so set the mode before
    // timer_enable_oc_output.
    const uint32_t fields = (TIM_CCMR_CCS_MASK | TIM_CCMR_OCM_MASK) << shift;
    const uint32_t mode = (static_cast<uint32_t>(oc_mode) << TIM_CCMR_OCM_SHIFT) & TIM_CCMR_OCM_MASK;
    // PWM1 (6) on channel 2 clears 0x7300 and sets 0x6000.
    ccmr = (ccmr & ~fields) | (mode << shift);
}

void timer_set_oc_value(uint32_t timer, tim_oc_id oc_id, uint32_t value)
{
    switch (oc_id) {
    case TIM_OC1: TIM_CCR1(timer) = value & 0xFFFF; break;
    case TIM_OC2: TIM_CCR2(timer) = value & 0xFFFF; break;
    case TIM_OC3: TIM_CCR3(timer) = value & 0xFFFF; break;
    case TIM_OC4: TIM_CCR4(timer) = value & 0xFFFF; break;
    }
}

// TIM_OC3 gives 1 << 8. Callers check the id first, as an id of 8 would shift by 32, which is
// undefined.
static uint32_t timer_ccer_enable(tim_oc_id oc_id) { return TIM_CCER_CC1E << (oc_id * TIM_CCER_CHANNEL_BITS); }

void timer_enable_oc_output(uint32_t timer, tim_oc_id oc_id)
{
    if (oc_id <= TIM_OC4) {
        TIM_CCER(timer) |= timer_ccer_enable(oc_id);
    }
}

void timer_disable_oc_output(uint32_t timer, tim_oc_id oc_id)
{
    if (oc_id <= TIM_OC4) {
        TIM_CCER(timer) &= ~timer_ccer_enable(oc_id);
    }
}

void timer_enable_break_main_output(uint32_t timer) { TIM_BDTR(timer) |= TIM_BDTR_MOE; }

void timer_disable_break_main_output(uint32_t timer) { TIM_BDTR(timer) &= ~TIM_BDTR_MOE; }

void timer_enable_irq(uint32_t timer, uint32_t irq) { TIM_DIER(timer) |= irq; }

void timer_disable_irq(uint32_t timer, uint32_t irq) { TIM_DIER(timer) &= ~irq; }

// With several bits in `flag`, one set bit is enough for true. Reading clears nothing;
// timer_clear_flag does that.
bool timer_get_flag(uint32_t timer, uint32_t flag) { return (TIM_SR(timer) & flag) != 0; }

// rc_w0: writing 1 to the other flags leaves them as they are, so no flag set
// between a read and this write is lost. Reserved bits are written 0.
void timer_clear_flag(uint32_t timer, uint32_t flag) { TIM_SR(timer) = TIM_SR_FLAGS & ~flag; }
