// SysTick.
#include "hal/systick.h"

// Drives the 24-bit SysTick counter directly through its registers. systick_set_frequency picks
// the clock source and stores the reload, but leaves the current count and the enable bit alone,
// so systick_clear and systick_counter_enable complete a start. Changing a control bit reads CSR,
// and that read also clears COUNTFLAG.
void systick_set_reload(uint32_t value) { STK_RVR() = value & STK_RVR_RELOAD; }

uint32_t systick_get_reload() { return STK_RVR() & STK_RVR_RELOAD; }

uint32_t systick_get_value() { return STK_CVR() & STK_RVR_RELOAD; }

void systick_set_clocksource(uint8_t clocksource)
{
    STK_CSR() = (STK_CSR() & ~STK_CSR_CLKSOURCE) | (clocksource & STK_CSR_CLKSOURCE);
}

// A reload of 0 is allowed by the architecture but stops the counter from
// ever wrapping, so a usable reload is 1 .. 0xFFFFFF.
static bool systick_reload_fits(uint32_t ratio) { return ratio >= 2 && ratio - 1 <= STK_RVR_RELOAD; }

bool systick_set_frequency(uint32_t freq, uint32_t ahb)
{
    if (freq == 0) {
        return false;
    }
    uint32_t ratio = ahb / freq;
    if (systick_reload_fits(ratio)) {
        systick_set_clocksource(STK_CSR_CLKSOURCE_AHB);
    } else {
        // At 72 MHz, 1 Hz needs 72,000,000 cycles, too many for 24 bits; AHB/8 needs 9,000,000,
        // stored as 8,999,999.
        ratio = ahb / 8 / freq;
        if (!systick_reload_fits(ratio)) {
            return false;
        }
        systick_set_clocksource(STK_CSR_CLKSOURCE_AHB_DIV8);
    }
    systick_set_reload(ratio - 1);
    return true;
}

void systick_counter_enable() { STK_CSR() |= STK_CSR_ENABLE; }

void systick_counter_disable() { STK_CSR() &= ~STK_CSR_ENABLE; }

void systick_interrupt_enable() { STK_CSR() |= STK_CSR_TICKINT; }

void systick_interrupt_disable() { STK_CSR() &= ~STK_CSR_TICKINT; }

void systick_clear() { STK_CVR() = 0; }

uint8_t systick_get_countflag() { return (STK_CSR() & STK_CSR_COUNTFLAG) != 0 ? 1 : 0; }
