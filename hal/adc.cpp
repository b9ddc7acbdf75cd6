// Analog-to-digital converters.
#include "hal/adc.h"

void adc_power_on(uint32_t adc)
{
    if ((ADC_CR2(adc) & ADC_CR2_ADON) == 0) {
        ADC_CR2(adc) |= ADC_CR2_ADON;
    }
}

void adc_power_off(uint32_t adc) { ADC_CR2(adc) &= ~ADC_CR2_ADON; }

void adc_disable_scan_mode(uint32_t adc) { ADC_CR1(adc) &= ~ADC_CR1_SCAN; }

void adc_disable_discontinuous_mode_regular(uint32_t adc) { ADC_CR1(adc) &= ~ADC_CR1_DISCEN; }

void adc_set_single_conversion_mode(uint32_t adc) { ADC_CR2(adc) &= ~ADC_CR2_CONT; }

void adc_set_sample_time(uint32_t adc, uint8_t channel, uint8_t time)
{
    if (channel >= ADC_CHANNEL_COUNT) {
        return;
    }
    const uint32_t field = time & ADC_SMPR_SMP_MASK;
    if (channel < 10) {
        const unsigned shift = channel * ADC_SMPR_SMP_BITS;
        ADC_SMPR2(adc) = (ADC_SMPR2(adc) & ~(ADC_SMPR_SMP_MASK << shift)) | (field << shift);
    } else {
        const unsigned shift = (channel - 10u) * ADC_SMPR_SMP_BITS;
        ADC_SMPR1(adc) = (ADC_SMPR1(adc) & ~(ADC_SMPR_SMP_MASK << shift)) | (field << shift);
    }
}

// SMPR2 holds channels 0..9 (10 fields), SMPR1 channels 10..17 (8 fields).
void adc_set_sample_time_on_all_channels(uint32_t adc, uint8_t time)
{
    const uint32_t field = time & ADC_SMPR_SMP_MASK;
    uint32_t smpr1 = 0;
    uint32_t smpr2 = 0;
    for (unsigned i = 0; i < 10; i++) {
        smpr2 |= field << (i * ADC_SMPR_SMP_BITS);
    }
    for (unsigned i = 0; i < 8; i++) {
        smpr1 |= field << (i * ADC_SMPR_SMP_BITS);
    }
    ADC_SMPR1(adc) = smpr1;
    ADC_SMPR2(adc) = smpr2;
}

void adc_enable_temperature_sensor() { ADC_CR2(ADC1) |= ADC_CR2_TSVREFE; }

// RM0008 11.12.3: RSTCAL and CAL are "set by software and cleared by
// hardware" once the calibration registers are reset or the calibration done.
void adc_reset_calibration(uint32_t adc)
{
    ADC_CR2(adc) |= ADC_CR2_RSTCAL;
    while ((ADC_CR2(adc) & ADC_CR2_RSTCAL) != 0) {
    }
}

void adc_calibrate(uint32_t adc)
{
    ADC_CR2(adc) |= ADC_CR2_CAL;
    while ((ADC_CR2(adc) & ADC_CR2_CAL) != 0) {
    }
}

void adc_set_regular_sequence(uint32_t adc, uint8_t length, const uint8_t channel[])
{
    if (length == 0 || length > ADC_SQR_MAX_CHANNELS_REGULAR) {
        return;
    }
    uint32_t sqr[3] = {0, 0, 0};  // SQR3 (SQ1..6), SQR2 (SQ7..12), SQR1 (SQ13..16)
    for (unsigned i = 0; i < length; i++) {
        sqr[i / 6] |= (channel[i] & ADC_SQR_SQ_MASK) << ((i % 6) * ADC_SQR_SQ_BITS);
    }
    sqr[2] |= static_cast<uint32_t>(length - 1) << ADC_SQR1_L_SHIFT;
    ADC_SQR3(adc) = sqr[0];
    ADC_SQR2(adc) = sqr[1];
    ADC_SQR1(adc) = sqr[2];
}

// RM0008 11.12.3, ADON: "Conversion starts when this bit holds a value of 1
// and a 1 is written to it"; "If any other bit in this register apart from
// ADON is changed at the same time, then conversion is not triggered."
void adc_start_conversion_direct(uint32_t adc) { ADC_CR2(adc) |= ADC_CR2_ADON; }

bool adc_eoc(uint32_t adc) { return (ADC_SR(adc) & ADC_SR_EOC) != 0; }

uint32_t adc_read_regular(uint32_t adc) { return ADC_DR(adc) & ADC_DR_DATA_MASK; }
