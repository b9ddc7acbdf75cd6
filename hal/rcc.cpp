// Reset and clock control. Every wait polls a ready or status bit.
#include "hal/rcc.h"

#include "hal/flash.h"

constexpr uint32_t HSI_FREQUENCY = 8000000;

constinit uint32_t rcc_ahb_frequency = HSI_FREQUENCY;
constinit uint32_t rcc_apb1_frequency = HSI_FREQUENCY;
constinit uint32_t rcc_apb2_frequency = HSI_FREQUENCY;

static mmio_register_t<uint32_t> rcc_register(uint32_t reg_bit) { return MMIO32(RCC_BASE + rcc_reg_offset(reg_bit)); }

void rcc_periph_clock_enable(rcc_periph_clken clken) { rcc_register(clken) |= rcc_bit_mask(clken); }

void rcc_periph_clock_disable(rcc_periph_clken clken) { rcc_register(clken) &= ~rcc_bit_mask(clken); }

bool rcc_periph_clock_enabled(rcc_periph_clken clken) { return (rcc_register(clken) & rcc_bit_mask(clken)) != 0; }

void rcc_periph_reset_hold(rcc_periph_rst rst) { rcc_register(rst) |= rcc_bit_mask(rst); }

void rcc_periph_reset_release(rcc_periph_rst rst) { rcc_register(rst) &= ~rcc_bit_mask(rst); }

void rcc_periph_reset_pulse(rcc_periph_rst rst)
{
    rcc_periph_reset_hold(rst);
    rcc_periph_reset_release(rst);
}

// On and ready bits of each oscillator in RCC_CR, in rcc_osc order.
struct rcc_osc_bits_t {
    uint32_t on;
    uint32_t ready;
};

static constexpr rcc_osc_bits_t rcc_osc_bits[] = {
    {RCC_CR_HSION, RCC_CR_HSIRDY},
    {RCC_CR_HSEON, RCC_CR_HSERDY},
    {RCC_CR_PLLON, RCC_CR_PLLRDY},
};

void rcc_osc_on(rcc_osc osc) { RCC_CR() |= rcc_osc_bits[osc].on; }

void rcc_osc_off(rcc_osc osc) { RCC_CR() &= ~rcc_osc_bits[osc].on; }

bool rcc_is_osc_ready(rcc_osc osc) { return (RCC_CR() & rcc_osc_bits[osc].ready) != 0; }

void rcc_wait_for_osc_ready(rcc_osc osc)
{
    while (!rcc_is_osc_ready(osc)) {
    }
}

void rcc_wait_for_osc_not_ready(rcc_osc osc)
{
    while (rcc_is_osc_ready(osc)) {
    }
}

static void rcc_cfgr_set_field(unsigned shift, uint32_t mask, uint32_t value)
{
    RCC_CFGR() = (RCC_CFGR() & ~(mask << shift)) | ((value & mask) << shift);
}

void rcc_set_sysclk_source(uint32_t sw) { rcc_cfgr_set_field(RCC_CFGR_SW_SHIFT, RCC_CFGR_SW_MASK, sw); }

uint32_t rcc_system_clock_source() { return (RCC_CFGR() >> RCC_CFGR_SWS_SHIFT) & RCC_CFGR_SWS_MASK; }

void rcc_wait_for_sysclk_status(uint32_t sws)
{
    while (rcc_system_clock_source() != sws) {
    }
}

void rcc_set_hpre(uint32_t hpre) { rcc_cfgr_set_field(RCC_CFGR_HPRE_SHIFT, RCC_CFGR_HPRE_MASK, hpre); }

void rcc_set_ppre1(uint32_t ppre) { rcc_cfgr_set_field(RCC_CFGR_PPRE1_SHIFT, RCC_CFGR_PPRE1_MASK, ppre); }

void rcc_set_ppre2(uint32_t ppre) { rcc_cfgr_set_field(RCC_CFGR_PPRE2_SHIFT, RCC_CFGR_PPRE2_MASK, ppre); }

void rcc_set_adcpre(uint32_t adcpre) { rcc_cfgr_set_field(RCC_CFGR_ADCPRE_SHIFT, RCC_CFGR_ADCPRE_MASK, adcpre); }

void rcc_set_pll_multiplication_factor(uint32_t pllmul)
{
    rcc_cfgr_set_field(RCC_CFGR_PLLMUL_SHIFT, RCC_CFGR_PLLMUL_MASK, pllmul);
}

void rcc_set_pll_source(bool hse)
{
    if (hse) {
        RCC_CFGR() |= RCC_CFGR_PLLSRC;
    } else {
        RCC_CFGR() &= ~RCC_CFGR_PLLSRC;
    }
}

void rcc_set_pllxtpre(bool hse_div2)
{
    if (hse_div2) {
        RCC_CFGR() |= RCC_CFGR_PLLXTPRE;
    } else {
        RCC_CFGR() &= ~RCC_CFGR_PLLXTPRE;
    }
}

void rcc_clock_setup_in_hse_8mhz_out_72mhz()
{
    // Run from the HSI while the PLL is set up: RM0008 7.3.2, PLLMUL and
    // PLLSRC "can be written only when PLL is disabled", and the bootloader
    // may have left it running as the system clock.
    rcc_osc_on(RCC_HSI);
    rcc_wait_for_osc_ready(RCC_HSI);
    rcc_set_sysclk_source(RCC_CFGR_SW_HSI);
    rcc_wait_for_sysclk_status(RCC_CFGR_SW_HSI);
    rcc_osc_off(RCC_PLL);
    rcc_wait_for_osc_not_ready(RCC_PLL);

    rcc_osc_on(RCC_HSE);
    rcc_wait_for_osc_ready(RCC_HSE);

    // Flash before the clock rises: "The prefetch buffer must be switched
    // on/off only when SYSCLK is lower than 24 MHz", and 48 to 72 MHz needs
    // two wait states (RM0008 3.3.3).
    flash_prefetch_enable();
    flash_set_ws(FLASH_ACR_LATENCY_2WS);

    // AHB 72 MHz, APB1 36 MHz (its maximum), APB2 72 MHz, ADC 12 MHz (at most 14).
    rcc_set_hpre(RCC_CFGR_HPRE_NODIV);
    rcc_set_ppre1(RCC_CFGR_PPRE_DIV2);
    rcc_set_ppre2(RCC_CFGR_PPRE_NODIV);
    rcc_set_adcpre(RCC_CFGR_ADCPRE_DIV6);

    // PLL: 8 MHz HSE, undivided, x9.
    rcc_set_pll_source(true);
    rcc_set_pllxtpre(false);
    rcc_set_pll_multiplication_factor(rcc_cfgr_pllmul(9));
    rcc_osc_on(RCC_PLL);
    rcc_wait_for_osc_ready(RCC_PLL);

    rcc_set_sysclk_source(RCC_CFGR_SW_PLL);
    rcc_wait_for_sysclk_status(RCC_CFGR_SW_PLL);

    rcc_ahb_frequency = 72000000;
    rcc_apb1_frequency = 36000000;
    rcc_apb2_frequency = 72000000;
}
