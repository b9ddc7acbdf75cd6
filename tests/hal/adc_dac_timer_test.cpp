// The hardware layer's ADC, DAC and timer calls against the chip models:
// conversions and their timing, DAC outputs and triggers, timer updates,
// flags and PWM.
#include <gtest/gtest.h>

#include <array>

#include "hal/adc.h"
#include "hal/dac.h"
#include "hal/host/host_bus.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/timer.h"
#include "hal/vector.h"
#include "sim/chip/stm32f103.h"
#include "sim/native/processor.h"

namespace {

// A chip at 72 MHz (ADC clock 12 MHz) driven directly by the test's thread.
class Chip : public testing::Test {
protected:
    // Builds a running chip in a fixed order. The model is attached to the processor and then to
    // the host bus, and after that the clock setup can write registers. The supply and input
    // callbacks follow, in time for the first conversion in a test body.
    Chip()
    {
        chip.attach(processor);
        processor.attach_direct(reinterpret_cast<const void* const*>(&vector_table), &host_bus_attach);
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        chip.adc1.vdda = [] { return 3.3; };
        chip.dac.vdda = [] { return 3.3; };
        chip.adc1.analog_input = [this](unsigned channel) { return volts[channel]; };
    }
    // The body runs before processor and chip are destroyed, so the host bus lets go of them while
    // they still exist.
    ~Chip() override { host_bus_attach(nullptr); }

    void adc_bring_up()
    {
        rcc_periph_clock_enable(RCC_ADC1);
        // Off first, so that the power-on below is a real off-to-on step whatever state the ADC
        // was in.
        adc_power_off(ADC1);
        adc_power_on(ADC1);
        wait(sim::microseconds(1));  // tSTAB, and the two ADC cycles calibration needs
        adc_reset_calibration(ADC1);
        adc_calibrate(ADC1);
    }

    // Polls a register until `duration` has passed.
    void wait(sim::Time duration)
    {
        // Simulated time moves on with register accesses, so the loop must contain one; with an
        // empty body now() would stay put and the wait would not end.
        const sim::Time end = chip.now() + duration;
        while (chip.now() < end) {
            (void)adc_eoc(ADC1);
        }
    }

    // Converts `channel` once; returns the code and how long it took.
    uint32_t convert(uint8_t channel, sim::Time* took = nullptr)
    {
        adc_set_regular_sequence(ADC1, 1, &channel);
        // Drops an EOC left by an earlier conversion. Otherwise the loop below could end at once,
        // with the old code and a time near zero.
        ADC_SR(ADC1) = 0;
        const sim::Time start = chip.now();
        adc_start_conversion_direct(ADC1);
        while (!adc_eoc(ADC1)) {
        }
        // Taken before the data read, so that this access is not counted. Null means that the
        // caller wants the code alone.
        if (took != nullptr) {
            *took = chip.now() - start;
        }
        return adc_read_regular(ADC1);
    }

    // Declared before processor, which is built from its scheduler, bus, NVIC and RCC and has to
    // be destroyed before it.
    sim::Stm32f103 chip;
    sim::Processor processor{chip.scheduler, chip.bus, chip.nvic, chip.rcc};
    std::array<double, 16> volts{};
};

using Adc = Chip;

TEST_F(Adc, CalibratesThenConvertsTheSequencedChannel)
{
    adc_bring_up();
    EXPECT_EQ(ADC_CR2(ADC1) & (ADC_CR2_CAL | ADC_CR2_RSTCAL), 0u);
    volts[3] = 0.825;
    volts[12] = 1.65;
    // A code is volts / 3.3 * 4096: 1.65 V gives 2048 and 0.825 V gives 1024. Channel 12 comes
    // before 3, so each result has to follow the sequence just set.
    EXPECT_EQ(convert(12), 2048u);
    EXPECT_EQ(convert(3), 1024u);
    EXPECT_FALSE(adc_eoc(ADC1)) << "reading the data clears EOC";
    // Also switches on the internal reference, which the next line converts: 1.20 / 3.3 * 4096 is
    // about 1489.5.
    adc_enable_temperature_sensor();
    EXPECT_NEAR(convert(ADC_CHANNEL_VREF), 1.20 / 3.3 * 4096, 1);
}

TEST_F(Adc, PowerOnTwiceStartsNoConversion)
{
    adc_bring_up();
    uint8_t channel = 1;
    adc_set_regular_sequence(ADC1, 1, &channel);
    // On this ADC, setting ADON while it is already set starts a conversion, so the call must not
    // do that on a powered ADC. The slowest conversion takes (239.5 + 12.5) / 12 = 21 µs, so one
    // started here would have set EOC within the 30 µs.
    adc_power_on(ADC1);
    wait(sim::microseconds(30));
    EXPECT_FALSE(adc_eoc(ADC1));
}

TEST_F(Adc, SampleTimeOnAllChannelsSetsTheConversionTime)
{
    adc_bring_up();
    adc_enable_temperature_sensor();
    // Sample time + 12.5 cycles of the 12 MHz ADC clock, on a channel of
    // SMPR2 (0), of SMPR1 (15) and the internal reference (17).
    const struct {
        uint8_t smp;
        double cycles;
    } cases[] = {{ADC_SMPR_SMP_1DOT5CYC, 1.5}, {ADC_SMPR_SMP_28DOT5CYC, 28.5}, {ADC_SMPR_SMP_239DOT5CYC, 239.5}};
    for (const auto& c : cases) {
        // The expected times are 14 / 12 = 1.17 µs, 41 / 12 = 3.42 µs and 252 / 12 = 21 µs. A
        // channel that kept one fixed sample time could meet the 0.3 µs tolerance in one round at
        // most.
        adc_set_sample_time_on_all_channels(ADC1, c.smp);
        for (uint8_t channel : {0, 15, 17}) {
            sim::Time took = 0;
            convert(channel, &took);
            // The polling loop adds a few register accesses.
            EXPECT_NEAR(sim::to_microseconds(took), (c.cycles + 12.5) / 12.0, 0.3)
                << c.cycles << " cycles, channel " << int{channel};
        }
    }
}

using Dac = Chip;

// Two register reads: more than the APB1 cycle a transfer to DOR takes.
void pass_apb1_cycles()
{
    for (int i = 0; i < 2; i++) {
        // The inner cast makes the accessor read the register, which is what moves time on; the
        // outer one discards the value.
        static_cast<void>(static_cast<uint32_t>(DAC_CR(DAC1)));
    }
}

TEST_F(Dac, SoftwareTriggerMovesTheLoadedCodeToTheOutput)
{
    rcc_periph_clock_enable(RCC_DAC);
    dac_buffer_enable(DAC1, DAC_CHANNEL_BOTH);
    // With its trigger enabled, a channel keeps a loaded code in the holding register until the
    // trigger comes. Without TEN the code would go on to the output by itself.
    dac_set_trigger_source(DAC1, DAC_CR_TSEL1_SW | DAC_CR_TEN1 | DAC_CR_TSEL2_SW | DAC_CR_TEN2);
    dac_enable(DAC1, DAC_CHANNEL_BOTH);
    const struct {
        dac_channel channel;
        dac_align align;
        uint16_t data;
        uint16_t code;
    } cases[] = {
        {DAC_CHANNEL1, DAC_ALIGN_RIGHT12, 2048, 2048},
        {DAC_CHANNEL2, DAC_ALIGN_RIGHT12, 0x1800, 0x800},
        {DAC_CHANNEL1, DAC_ALIGN_LEFT12, 0x8010, 0x801},
        {DAC_CHANNEL2, DAC_ALIGN_RIGHT8, 0x1AB, 0xAB0},
    };
    // The codes follow from the alignment. Right-aligned 0x1800 keeps its low 12 bits, 0x800;
    // left-aligned 0x8010 moves right by 4, 0x801; 0x1AB as 8 bits keeps 0xAB and moves left by 4,
    // 0xAB0. Rows three and four reuse a channel, so before is then the code of an earlier row.
    for (const auto& c : cases) {
        const unsigned ch = c.channel;
        const uint16_t before = chip.dac.dor(ch);
        dac_load_data_buffer_single(DAC1, c.data, c.align, c.channel);
        pass_apb1_cycles();
        EXPECT_EQ(chip.dac.dor(ch), before) << "no trigger yet, channel " << ch;
        dac_software_trigger(DAC1, c.channel);
        pass_apb1_cycles();
        EXPECT_EQ(chip.dac.dor(ch), c.code) << "channel " << ch;
        EXPECT_NEAR(chip.dac.output_volts(ch), 3.3 * c.code / 4095, 0.2) << "channel " << ch;
    }
    dac_disable(DAC1, DAC_CHANNEL2);
    EXPECT_TRUE(chip.dac.enabled(1));
    EXPECT_FALSE(chip.dac.enabled(2));
    dac_buffer_disable(DAC1, DAC_CHANNEL1);
    EXPECT_FALSE(chip.dac.buffered(1));
    EXPECT_TRUE(chip.dac.buffered(2));
}

using Timer = Chip;

TEST_F(Timer, UpdatesEveryPrescaledPeriodWithTheirFlag)
{
    rcc_periph_clock_enable(RCC_TIM1);
    timer_reset(TIM1);
    timer_set_mode(TIM1, TIM_CR1_CKD_CK_INT, TIM_CR1_CMS_EDGE, TIM_CR1_DIR_UP);
    timer_set_prescaler(TIM1, 71);  // 1 MHz, from the first update on
    timer_set_period(TIM1, 999);    // an update every 1000 counts
    timer_enable_counter(TIM1);
    // The first period still runs with the old prescaler, 1000 counts at 72 MHz or about 14 µs, so
    // it is waited out and not measured. The three periods after it take 1 ms each, 3000 µs in
    // all.
    while (!timer_get_flag(TIM1, TIM_SR_UIF)) {
    }
    timer_clear_flag(TIM1, TIM_SR_UIF);
    const sim::Time start = chip.now();
    for (int update = 0; update < 3; ++update) {
        while (!timer_get_flag(TIM1, TIM_SR_UIF)) {
        }
        timer_clear_flag(TIM1, TIM_SR_UIF);
        EXPECT_FALSE(timer_get_flag(TIM1, TIM_SR_UIF));
    }
    EXPECT_NEAR(sim::to_microseconds(chip.now() - start), 3000, 1);
    timer_disable_counter(TIM1);
    EXPECT_FALSE(chip.tim1.running());
    timer_set_counter(TIM1, 123);
    EXPECT_EQ(timer_get_counter(TIM1), 123u);
}

TEST_F(Timer, ClearingOneFlagKeepsTheOthersAndResetClearsAll)
{
    rcc_periph_clock_enable(RCC_TIM1);
    timer_reset(TIM1);
    timer_set_oc_mode(TIM1, TIM_OC1, TIM_OCM_FROZEN);
    // Compare value 5 lies below the period of 20, so the counter passes it before the overflow
    // and CC1IF is set by the time UIF ends the wait.
    timer_set_oc_value(TIM1, TIM_OC1, 5);
    timer_set_period(TIM1, 20);
    timer_enable_counter(TIM1);
    while (!timer_get_flag(TIM1, TIM_SR_UIF)) {
    }
    ASSERT_TRUE(timer_get_flag(TIM1, TIM_SR_CC1IF));
    timer_clear_flag(TIM1, TIM_SR_UIF);
    EXPECT_FALSE(timer_get_flag(TIM1, TIM_SR_UIF));
    EXPECT_TRUE(timer_get_flag(TIM1, TIM_SR_CC1IF));
    timer_enable_irq(TIM1, TIM_DIER_CC1IE);
    timer_disable_counter(TIM1);
    timer_reset(TIM1);
    EXPECT_FALSE(timer_get_flag(TIM1, TIM_SR_CC1IF));
    EXPECT_EQ(TIM_DIER(TIM1), 0u);
    EXPECT_EQ(TIM_ARR(TIM1), 0u);
}

TEST_F(Timer, Pwm1OutputNeedsTheChannelAndTheMainOutput)
{
    rcc_periph_clock_enable(RCC_TIM1);
    timer_reset(TIM1);
    timer_set_oc_mode(TIM1, TIM_OC1, TIM_OCM_PWM1);
    timer_set_period(TIM1, 99);
    timer_set_oc_value(TIM1, TIM_OC1, 25);
    timer_enable_oc_output(TIM1, TIM_OC1);
    timer_enable_counter(TIM1);
    // High while the counter is below 25 of 100 counts (72 MHz: 100 counts = 1.39 µs).
    const auto high_share = [this] {
        // Samples the output 2000 times, each after a register access, and returns the share that
        // was high. The two cases with the output off expect exactly 0.0, so not one sample may be
        // high.
        int high = 0;
        for (int i = 0; i < 2000; ++i) {
            (void)timer_get_counter(TIM1);  // a register access: time moves on
            high += chip.tim1.output(1);
        }
        return high / 2000.0;
    };
    EXPECT_EQ(high_share(), 0.0) << "no main output yet";
    timer_enable_break_main_output(TIM1);
    EXPECT_NEAR(high_share(), 0.25, 0.05);
    timer_disable_oc_output(TIM1, TIM_OC1);
    EXPECT_EQ(high_share(), 0.0);
}

// TIM5 on APB1 counts the doubled 36 MHz clock: each compare flag rises when
// the counter meets its value, an overflow sets UIF while UG does not (URS),
// and only enabled events raise request 50.
TEST_F(Timer, GeneralPurposeCompareFlagsAndUpdateOnOverflow)
{
    rcc_periph_clock_enable(RCC_TIM5);
    timer_reset(TIM5);
    timer_set_mode(TIM5, TIM_CR1_CKD_CK_INT, TIM_CR1_CMS_EDGE, TIM_CR1_DIR_UP);
    timer_set_prescaler(TIM5, 0);
    timer_update_on_overflow(TIM5);
    // Forces an update by software. It must leave UIF clear, so that the UIF seen later can be put
    // down to the overflow.
    TIM_EGR(TIM5) = TIM_EGR_UG;
    EXPECT_FALSE(timer_get_flag(TIM5, TIM_SR_UIF)) << "UG raises no update flag with URS";
    const std::array<uint32_t, 4> compare_us = {1, 7, 62, 60};
    for (unsigned channel = 0; channel < 4; ++channel) {
        // A compare value is one less than the number of ticks: 7 * 72 - 1 = 503 for 7 µs. The
        // cast relies on the ids of channels 1 to 4 being 0 to 3. Channel 4 is due before channel
        // 3, so flags that rose in channel order would fail.
        timer_set_oc_value(TIM5, static_cast<tim_oc_id>(channel), compare_us[channel] * 72 - 1);
    }
    timer_set_period(TIM5, 64 * 72 - 1);
    timer_enable_irq(TIM5, TIM_DIER_CC2IE);
    timer_enable_counter(TIM5);
    const sim::Time start = chip.now();  // the counter runs from the write of CEN
    const std::array<uint32_t, 5> flags = {TIM_SR_CC1IF, TIM_SR_CC2IF, TIM_SR_CC3IF, TIM_SR_CC4IF, TIM_SR_UIF};
    std::array<double, 5> seen_us{};
    bool request_before_cc2 = false;
    // One bit per entry of flags; 0x1f means that all five were seen. The time is stored at the
    // first sighting, as a flag stays set in later reads.
    for (unsigned seen = 0; seen != 0x1f;) {
        const uint32_t sr = TIM_SR(TIM5);
        for (unsigned i = 0; i < flags.size(); ++i) {
            if ((sr & flags[i]) && !(seen & (1u << i))) {
                seen |= 1u << i;
                seen_us[i] = sim::to_microseconds(chip.now() - start);
            }
        }
        request_before_cc2 |= !(sr & TIM_SR_CC2IF) && chip.nvic.pending(NVIC_TIM5_IRQ);
        // Turns a flag that does not rise into a failure instead of an endless loop; the last one
        // is due at 64 µs.
        ASSERT_LT(chip.now() - start, sim::microseconds(100));
    }
    const std::array<double, 5> expected_us = {1, 7, 62, 60, 64};
    for (unsigned i = 0; i < flags.size(); ++i) {
        EXPECT_NEAR(seen_us[i], expected_us[i], 0.1) << "flag " << flags[i];
    }
    EXPECT_FALSE(request_before_cc2);
    EXPECT_TRUE(chip.nvic.pending(NVIC_TIM5_IRQ));
    // The flag goes first. While it is set and enabled the timer keeps requesting, and the NVIC
    // would latch the request again.
    timer_clear_flag(TIM5, TIM_SR_CC2IF);
    nvic_clear_pending_irq(NVIC_TIM5_IRQ);  // the NVIC latched the request
    EXPECT_FALSE(chip.nvic.pending(NVIC_TIM5_IRQ)) << "the other flags are not enabled";
    timer_reset(TIM5);
    EXPECT_FALSE(chip.tim5.running());
    EXPECT_EQ(TIM_SR(TIM5), 0u);
}

}  // namespace
