// Analog-to-digital converter ADC1 (0x40012400): RM0008 chapter 11.
//
// Power: setting ADON wakes the converter, which is ready after tSTAB
// (1 µs). Writing ADON = 1 again, with no other CR2 bit changed, starts a
// conversion of the regular group ("Conversion starts when this bit holds a
// value of 1 and a 1 is written to it"), as does SWSTART with EXTTRIG set
// and EXTSEL = 111. Clearing ADON stops any conversion and powers down.
//
// Calibration: CAL clears by hardware after 83 ADC clock cycles (the
// datasheet's tCAL) and leaves the calibration code in DR; RSTCAL clears
// after a few cycles. The model's conversions are ideal either way.
//
// A regular conversion samples its channel for SMPx cycles and converts for
// 12.5 more (ADCCLK from the RCC). The input is taken at the end of the
// sample phase: result = round(Vin / VDDA × 4096), limited to 0..4095, right
// or left aligned in DR. Without SCAN only SQ1 is converted; with SCAN the
// L + 1 channels of SQR1..3 in order, DR updated after each and EOC set at
// the end of the group; CONT starts the group again. Reading DR clears EOC;
// SR flags clear by writing 0 to them.
//
// Channels 0..15 read `analog_input` (the composition maps them to PA0-7,
// PB0-1, PC0-5); with TSVREFE set, channel 16 is the temperature sensor
// (1.43 V at 25 °C, -4.3 mV/°C) and channel 17 the internal reference
// (`vrefint_volts`). The EOC request (EOCIE) drives the ADC1_2 line.
//
// Not modelled: injected conversions, discontinuous mode, the analog
// watchdog, dual modes, DMA and external triggers other than SWSTART;
// enabling them is a simulator error. The temperature sensor's start-up
// time and the minimum sample time of the internal channels are not
// checked.
#pragma once

#include <array>
#include <functional>

#include "sim/chip/clock_gate.h"
#include "sim/chip/clocks.h"
#include "sim/chip/nvic.h"

namespace sim {

class Adc : public GatedPeripheral {
public:
    static constexpr uint32_t kBase = 0x40012400;
    static constexpr int kIrq = 18;  // ADC1_2
    static constexpr Time kStabilization = microseconds(1);
    static constexpr unsigned kCalibrationCycles = 83;
    static constexpr unsigned kResetCalibrationCycles = 4;
    static constexpr uint16_t kCalibrationCode = 0x0010;
    static constexpr uint32_t kMaxAdcclkHz = 14'000'000;

    Adc(const Clocks& clocks, Nvic& nvic);

    // The voltage on external channel 0..15 now.
    std::function<double(unsigned channel)> analog_input;
    // The converter's reference (VREF+ = VDDA on 64-pin packages).
    std::function<double()> vdda;
    double vrefint_volts = 1.20;
    double temperature_celsius = 25;

    bool powered() const { return cr2_ & 1u; }
    // The code a conversion of `channel` would give now.
    uint16_t convert(unsigned channel) const;

    void advance_to(Time now) override;
    Time next_event() const override;
    // A continuous conversion never ends; it is not activity to wait for.
    bool idle() const override;
    void reset() override;

protected:
    uint32_t read_word(uint32_t offset) override;
    void write_word(uint32_t offset, uint32_t value) override;

private:
    void write_cr2(uint32_t value);
    void check_unmodelled() const;
    void start_group();
    void start_channel();
    void finish_channel();
    unsigned group_length() const;
    unsigned sequence_channel(unsigned index) const;
    unsigned sample_half_cycles(unsigned channel) const;
    Time adc_cycles(unsigned half_cycles) const;
    double channel_volts(unsigned channel) const;
    void update_irq();

    const Clocks& clocks_;
    Nvic& nvic_;
    Time now_ = 0;

    uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0;
    std::array<uint32_t, 4> jofr_{};
    uint32_t htr_ = 0xfff, ltr_ = 0;
    uint32_t sqr1_ = 0, sqr2_ = 0, sqr3_ = 0, jsqr_ = 0;
    std::array<uint32_t, 4> jdr_{};
    uint32_t dr_ = 0;

    Time ready_at_ = 0;             // the end of tSTAB after power-up
    Time cal_done_at_ = kNever;     // CAL clears
    Time rstcal_done_at_ = kNever;  // RSTCAL clears
    bool converting_ = false;
    unsigned index_ = 0;  // position in the regular sequence
    unsigned channel_ = 0;
    Time sampled_at_ = kNever;  // the end of the sample phase
    Time done_at_ = kNever;     // the end of the conversion
    uint16_t held_ = 0;         // the code sampled
};

}  // namespace sim
