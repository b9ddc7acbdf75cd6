// Timers.
#include "hal/timer.h"

#include "hal/rcc.h"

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
    const uint32_t fields = TIM_CR1_CKD_MASK | TIM_CR1_CMS_MASK | TIM_CR1_DIR_DOWN;
    TIM_CR1(timer) = (TIM_CR1(timer) & ~fields) | ((clock_div | alignment | direction) & fields);
}

void timer_set_prescaler(uint32_t timer, uint32_t value) { TIM_PSC(timer) = value & 0xFFFF; }

void timer_set_period(uint32_t timer, uint32_t period) { TIM_ARR(timer) = period & 0xFFFF; }

void timer_set_counter(uint32_t timer, uint32_t count) { TIM_CNT(timer) = count & 0xFFFF; }

uint32_t timer_get_counter(uint32_t timer) { return TIM_CNT(timer) & 0xFFFF; }

void timer_enable_counter(uint32_t timer) { TIM_CR1(timer) |= TIM_CR1_CEN; }

void timer_disable_counter(uint32_t timer) { TIM_CR1(timer) &= ~TIM_CR1_CEN; }

void timer_update_on_overflow(uint32_t timer) { TIM_CR1(timer) |= TIM_CR1_URS; }

void timer_update_on_any(uint32_t timer) { TIM_CR1(timer) &= ~TIM_CR1_URS; }

// Replaces `mask` of a channel's (0..3) 8-bit field in CCMR1 or CCMR2 with
// `value`.
static void timer_ccmr_update(uint32_t timer, unsigned channel, uint32_t mask, uint32_t value)
{
    const unsigned shift = (channel % 2u) * TIM_CCMR_CHANNEL_BITS;
    mmio_register_t<uint32_t> ccmr = channel < 2 ? TIM_CCMR1(timer) : TIM_CCMR2(timer);
    ccmr = (ccmr & ~(mask << shift)) | ((value & mask) << shift);
}

void timer_set_oc_mode(uint32_t timer, tim_oc_id oc_id, tim_oc_mode oc_mode)
{
    if (oc_id > TIM_OC4) {
        return;
    }
    timer_ccmr_update(timer, oc_id, TIM_CCMR_CCS_MASK | TIM_CCMR_OCM_MASK,
                      static_cast<uint32_t>(oc_mode) << TIM_CCMR_OCM_SHIFT);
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

// CCxS: 01 = the channel's own input, 10 = the other input of its pair,
// 11 = TRC.
void timer_ic_set_input(uint32_t timer, tim_ic_id ic, tim_ic_input in)
{
    if (ic > TIM_IC4) {
        return;
    }
    uint32_t ccs = 0;
    if (in == TIM_IC_IN_TRC) {
        ccs = 3;
    } else if (in != TIM_IC_OUT) {
        const unsigned ti = in == TIM_IC_IN_TI1 ? 0u : in == TIM_IC_IN_TI2 ? 1u : in == TIM_IC_IN_TI3 ? 2u : 3u;
        if (ti / 2 != ic / 2u) {
            return;
        }
        ccs = ti == ic ? 1 : 2;
    }
    timer_ccmr_update(timer, ic, TIM_CCMR_CCS_MASK, ccs);
}

void timer_ic_set_filter(uint32_t timer, tim_ic_id ic, tim_ic_filter flt)
{
    if (ic <= TIM_IC4) {
        timer_ccmr_update(timer, ic, TIM_CCMR_ICF_MASK, static_cast<uint32_t>(flt) << TIM_CCMR_ICF_SHIFT);
    }
}

void timer_ic_set_prescaler(uint32_t timer, tim_ic_id ic, tim_ic_psc psc)
{
    if (ic <= TIM_IC4) {
        timer_ccmr_update(timer, ic, TIM_CCMR_ICPSC_MASK, static_cast<uint32_t>(psc) << TIM_CCMR_ICPSC_SHIFT);
    }
}

void timer_ic_set_polarity(uint32_t timer, tim_ic_id ic, tim_ic_pol pol)
{
    if (ic > TIM_IC4) {
        return;
    }
    const uint32_t ccp = TIM_CCER_CC1P << (ic * TIM_CCER_CHANNEL_BITS);
    if (pol == TIM_IC_FALLING) {
        TIM_CCER(timer) |= ccp;
    } else {
        TIM_CCER(timer) &= ~ccp;
    }
}

void timer_ic_enable(uint32_t timer, tim_ic_id ic) { timer_enable_oc_output(timer, static_cast<tim_oc_id>(ic)); }

void timer_ic_disable(uint32_t timer, tim_ic_id ic) { timer_disable_oc_output(timer, static_cast<tim_oc_id>(ic)); }

void timer_enable_break_main_output(uint32_t timer) { TIM_BDTR(timer) |= TIM_BDTR_MOE; }

void timer_disable_break_main_output(uint32_t timer) { TIM_BDTR(timer) &= ~TIM_BDTR_MOE; }

void timer_enable_irq(uint32_t timer, uint32_t irq) { TIM_DIER(timer) |= irq; }

void timer_disable_irq(uint32_t timer, uint32_t irq) { TIM_DIER(timer) &= ~irq; }

bool timer_get_flag(uint32_t timer, uint32_t flag) { return (TIM_SR(timer) & flag) != 0; }

// rc_w0: writing 1 to the other flags leaves them as they are, so no flag set
// between a read and this write is lost. Reserved bits are written 0.
void timer_clear_flag(uint32_t timer, uint32_t flag) { TIM_SR(timer) = TIM_SR_FLAGS & ~flag; }
