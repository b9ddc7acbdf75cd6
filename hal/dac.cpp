// Digital-to-analog converter.
#include "hal/dac.h"

// The CR bits `bits` (given for channel 1) for the selected channels.
static uint32_t dac_cr_bits(dac_channel channel, uint32_t bits)
{
    uint32_t mask = 0;
    // The channel value is a bit set, so DAC_CHANNEL_BOTH (3) passes both tests: DAC_CR_EN1 then
    // yields 0x00010001.
    if ((channel & DAC_CHANNEL1) != 0) {
        mask |= bits;
    }
    if ((channel & DAC_CHANNEL2) != 0) {
        mask |= bits << DAC_CR_CHANNEL2_SHIFT;
    }
    return mask;
}

void dac_enable(uint32_t dac, dac_channel channel) { DAC_CR(dac) |= dac_cr_bits(channel, DAC_CR_EN1); }

void dac_disable(uint32_t dac, dac_channel channel) { DAC_CR(dac) &= ~dac_cr_bits(channel, DAC_CR_EN1); }

// BOFF disables the buffer when set, so enabling clears it.
void dac_buffer_enable(uint32_t dac, dac_channel channel) { DAC_CR(dac) &= ~dac_cr_bits(channel, DAC_CR_BOFF1); }

void dac_buffer_disable(uint32_t dac, dac_channel channel) { DAC_CR(dac) |= dac_cr_bits(channel, DAC_CR_BOFF1); }

void dac_set_trigger_source(uint32_t dac, uint32_t trigger)
{
    // The mask keeps `trigger` from changing the enable, buffer or wave bits.
    DAC_CR(dac) |= trigger & (DAC_CR_TEN1 | DAC_CR_TSEL1_MASK | DAC_CR_TEN2 | DAC_CR_TSEL2_MASK);
}

void dac_load_data_buffer_single(uint32_t dac, uint16_t data, dac_align align, dac_channel channel)
{
    const bool second = channel == DAC_CHANNEL2;
    // Compared for equality, not as bits: each holding register written here serves one channel,
    // so DAC_CHANNEL_BOTH returns without writing.
    if (channel != DAC_CHANNEL1 && !second) {
        return;
    }
    switch (align) {
    case DAC_ALIGN_RIGHT8: (second ? DAC_DHR8R2(dac) : DAC_DHR8R1(dac)) = data & DAC_DHR8_MASK; break;
    case DAC_ALIGN_RIGHT12: (second ? DAC_DHR12R2(dac) : DAC_DHR12R1(dac)) = data & DAC_DHR12_MASK; break;
    // Left-aligned data sits in bits 15..4; the two shifts clear the low four, so 0xABCD is
    // written as 0xABC0.
    case DAC_ALIGN_LEFT12:
        (second ? DAC_DHR12L2(dac) : DAC_DHR12L1(dac)) = (data >> DAC_DHR12L_SHIFT) << DAC_DHR12L_SHIFT;
        break;
    }
}

void dac_software_trigger(uint32_t dac, dac_channel channel)
{
    uint32_t bits = 0;
    if ((channel & DAC_CHANNEL1) != 0) {
        bits |= DAC_SWTRIGR_SWTRIG1;
    }
    if ((channel & DAC_CHANNEL2) != 0) {
        bits |= DAC_SWTRIGR_SWTRIG2;
    }
    // A plain write is enough: a 0 bit triggers nothing, and hardware clears the 1 bits itself.
    DAC_SWTRIGR(dac) = bits;
}
