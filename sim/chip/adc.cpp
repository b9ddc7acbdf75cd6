/*
 * Models the converter as registers plus a few pending deadlines. A CR2 write can power the unit,
 * start calibration or start a conversion, and each of these sets deadlines counted from now_.
 * advance_to then works through the deadlines in time order: the input is sampled first, the
 * result reaches DR later, and the next channel or group is chained on. The interrupt line is
 * recomputed from SR and CR1 after each event and register access that can change it. Since
 * deadlines start from now_, the model must be advanced to the present before a register is
 * written.
 */
#include "sim/chip/adc.h"

#include <algorithm>
#include <cmath>

#include "sim/chip/error.h"

namespace sim {

namespace {
// RM0008 11.12: register offsets.
constexpr uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0c, kSmpr2 = 0x10, kJofr1 = 0x14, kHtr = 0x24,
                   kLtr = 0x28, kSqr1 = 0x2c, kSqr2 = 0x30, kSqr3 = 0x34, kJsqr = 0x38, kJdr1 = 0x3c, kDr = 0x4c;

// SR.
constexpr uint32_t kAwd = 1u << 0, kEoc = 1u << 1, kJeoc = 1u << 2, kStrt = 1u << 4;
constexpr uint32_t kSrMask = 0x1f;
// CR1.
constexpr uint32_t kEocie = 1u << 5, kAwdie = 1u << 6, kJeocie = 1u << 7, kScan = 1u << 8, kJauto = 1u << 10,
                   kDiscen = 1u << 11, kJdiscen = 1u << 12, kDualmod = 0xfu << 16, kJawden = 1u << 22,
                   kAwden = 1u << 23;
constexpr uint32_t kCr1Mask = 0x00cfffff;
// CR2.
constexpr uint32_t kAdon = 1u << 0, kCont = 1u << 1, kCal = 1u << 2, kRstcal = 1u << 3, kDma = 1u << 8,
                   kAlign = 1u << 11, kJexttrig = 1u << 15, kExttrig = 1u << 20, kJswstart = 1u << 21,
                   kSwstart = 1u << 22, kTsvrefe = 1u << 23;
constexpr unsigned kExtselShift = 17;
constexpr uint32_t kExtselSwstart = 0x7;
constexpr uint32_t kCr2Mask = 0x00fef90f;

// Sample times of the SMPx codes, in half ADC cycles (1.5 .. 239.5 cycles).
constexpr unsigned kSampleHalfCycles[8] = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr unsigned kConversionHalfCycles = 25;  // 12.5 cycles

// Datasheet 5.3.19: V25 1.43 V, average slope 4.3 mV/°C.
constexpr double kV25 = 1.43;
constexpr double kSlope = 0.0043;
}  // namespace

// Only a single-shot conversion counts as activity; calibration alone leaves the unit idle.
bool Adc::idle() const { return !converting_ || (cr2_ & kCont); }

Adc::Adc(const Clocks& clocks, Nvic& nvic) : GatedPeripheral("ADC1", kBase, 0x400), clocks_(clocks), nvic_(nvic)
{
    // This already drives the interrupt line through update_irq, so nvic must be usable at
    // construction.
    reset();
}

// Puts registers and deadlines back to power-on values but leaves now_ alone, because simulated
// time goes on across a reset.
void Adc::reset()
{
    sr_ = cr1_ = cr2_ = smpr1_ = smpr2_ = 0;
    jofr_.fill(0);
    htr_ = 0xfff;
    ltr_ = 0;
    sqr1_ = sqr2_ = sqr3_ = jsqr_ = 0;
    jdr_.fill(0);
    dr_ = 0;
    ready_at_ = 0;
    cal_done_at_ = rstcal_done_at_ = kNever;
    converting_ = false;
    sampled_at_ = done_at_ = kNever;
    update_irq();
}

// ---- conversions

Time Adc::adc_cycles(unsigned half_cycles) const
{
    // Half cycles keep 1.5 and 12.5 whole. At 14 MHz the shortest conversion is 3 + 25 = 28 half
    // cycles, which is 28 / (2 × 14 MHz) = 1 µs.
    const uint32_t hz = clocks_.adcclk_hz();
    if (hz > kMaxAdcclkHz) {
        fail("ADC1: converting with ADCCLK at " + std::to_string(hz) + " Hz, above its 14 MHz maximum (set ADCPRE)");
    }
    return Time{half_cycles} * kTicksPerSecond / (Time{2} * hz);
}

unsigned Adc::sample_half_cycles(unsigned channel) const
{
    // Three bits per channel: channels 0 to 9 are in SMPR2, 10 to 17 in SMPR1. Channel 12 uses
    // SMPR1 bits 6 to 8.
    const uint32_t smpr = channel < 10 ? smpr2_ : smpr1_;
    return kSampleHalfCycles[(smpr >> (3 * (channel % 10))) & 0x7];
}

unsigned Adc::group_length() const { return (cr1_ & kScan) ? ((sqr1_ >> 20) & 0xf) + 1 : 1; }

unsigned Adc::sequence_channel(unsigned index) const
{
    // Five bits per position and six positions per register, with SQR3 holding the first ones.
    // Index 7 is therefore bits 5 to 9 of SQR2.
    const uint32_t sqr = index < 6 ? sqr3_ : index < 12 ? sqr2_ : sqr1_;
    return (sqr >> (5 * (index % 6))) & 0x1f;
}

double Adc::channel_volts(unsigned channel) const
{
    if (channel < 16) {
        return analog_input ? analog_input(channel) : 0;
    }
    if (!(cr2_ & kTsvrefe)) {
        return 0;  // the internal channels are disconnected
    }
    return channel == 16 ? kV25 - kSlope * (temperature_celsius - 25) : vrefint_volts;
}

uint16_t Adc::convert(unsigned channel) const
{
    // With a 3.3 V reference, 1.65 V gives 2048. A full-scale input would give 4096, which does
    // not fit in 12 bits, so the clamp makes it 4095; negative voltages become 0.
    const double reference = vdda ? vdda() : 3.3;
    const double code = std::round(channel_volts(channel) / reference * 4096);
    return static_cast<uint16_t>(std::clamp(code, 0.0, 4095.0));
}

void Adc::start_group()
{
    if (now_ < ready_at_ && warn) {
        warn("ADC1: conversion started before the converter's stabilisation time (tSTAB) after power-up");
    }
    // Unsupported mode bits may sit in the registers unnoticed; they become an error only here,
    // when a conversion would use them.
    check_unmodelled();
    converting_ = true;
    index_ = 0;
    sr_ |= kStrt;
    start_channel();
}

void Adc::start_channel()
{
    channel_ = sequence_channel(index_);
    if (channel_ > 17) {
        fail("ADC1: regular sequence position " + std::to_string(index_ + 1) + " selects channel " +
             std::to_string(channel_) + ", which does not exist");
    }
    // Both deadlines count from the start of the channel. In a chained conversion now_ is the
    // moment the previous one ended, so large time steps add no gaps.
    sampled_at_ = now_ + adc_cycles(sample_half_cycles(channel_));
    done_at_ = now_ + adc_cycles(sample_half_cycles(channel_) + kConversionHalfCycles);
}

void Adc::finish_channel()
{
    // Left alignment moves the 12-bit code to bits 4 to 15, so 0x800 reads as 0x8000.
    dr_ = (cr2_ & kAlign) ? uint32_t{held_} << 4 : held_;
    if (++index_ < group_length()) {
        start_channel();
        return;
    }
    // Reached only after the last channel of the group; with SCAN, earlier results are overwritten
    // in DR without EOC being set.
    sr_ |= kEoc;
    if (cr2_ & kCont) {
        index_ = 0;
        start_channel();
        return;
    }
    converting_ = false;
    done_at_ = kNever;
}

void Adc::update_irq()
{
    const bool request =
        ((cr1_ & kEocie) && (sr_ & kEoc)) || ((cr1_ & kJeocie) && (sr_ & kJeoc)) || ((cr1_ & kAwdie) && (sr_ & kAwd));
    nvic_.set_line(kIrq, request);
}

// ---- time

Time Adc::next_event() const
{
    return std::min({cal_done_at_, rstcal_done_at_, converting_ ? std::min(sampled_at_, done_at_) : kNever});
}

void Adc::advance_to(Time now)
{
    // Each pass clears or moves the deadline it handled, so events that fall together are taken
    // one per pass, in branch order. Interrupt state is refreshed between them.
    for (Time due = next_event(); due <= now; due = next_event()) {
        now_ = std::max(now_, due);
        if (due == rstcal_done_at_) {
            rstcal_done_at_ = kNever;
            cr2_ &= ~kRstcal;
        } else if (due == cal_done_at_) {
            cal_done_at_ = kNever;
            cr2_ &= ~kCal;
            dr_ = kCalibrationCode;
        } else if (due == sampled_at_) {
            sampled_at_ = kNever;
            // The code is fixed here, so an input change during the conversion phase does not
            // affect the result.
            held_ = convert(channel_);
        } else {
            finish_channel();
        }
        update_irq();
    }
    now_ = std::max(now_, now);
}

// ---- registers

void Adc::check_unmodelled() const
{
    if ((cr1_ & (kJauto | kDiscen | kJdiscen | kDualmod | kJawden | kAwden)) || (cr2_ & (kDma | kJexttrig))) {
        fail("ADC1: injected, discontinuous, analog watchdog, dual or DMA operation requested (CR1 " + hex32(cr1_) +
             ", CR2 " + hex32(cr2_) + "), which the model does not implement");
    }
}

void Adc::write_cr2(uint32_t value)
{
    value &= kCr2Mask;
    const bool was_on = cr2_ & kAdon;
    // Must be taken before cr2_ is overwritten, as it compares the write with the old contents.
    const bool others_changed = ((value ^ cr2_) & ~(kAdon | kSwstart | kJswstart)) != 0;
    const uint32_t before = cr2_;
    // The start bits are never stored and read back as 0. A running CAL or RSTCAL survives a write
    // of 0, since only its deadline or power-down clears it.
    cr2_ = (value & ~(kSwstart | kJswstart)) | (cr2_ & (kCal | kRstcal));
    if (value & kJswstart) {
        fail("ADC1: JSWSTART set; injected conversions are not modelled");
    }
    if (!(value & kAdon)) {
        // Power down: "Conversion is stopped and the ADC is put in power down mode".
        converting_ = false;
        sampled_at_ = done_at_ = kNever;
        cal_done_at_ = rstcal_done_at_ = kNever;
        cr2_ &= ~(kCal | kRstcal);
        return;
    }
    if (!was_on) {
        ready_at_ = now_ + kStabilization;
        if ((value & (kCal | kRstcal)) && warn) {
            warn("ADC1: calibration requested in the write that powers the converter up; RM0008 asks for ADON "
                 "to be set for at least two ADC clock cycles first");
        }
    }
    // Only a rising bit sets the deadline, so rewriting RSTCAL or CAL while it runs does not
    // prolong it.
    if ((value & kRstcal) && !(before & kRstcal)) {
        cr2_ |= kRstcal;
        rstcal_done_at_ = now_ + adc_cycles(2 * kResetCalibrationCycles);
    }
    if ((value & kCal) && !(before & kCal)) {
        cr2_ |= kCal;
        cal_done_at_ = now_ + adc_cycles(2 * kCalibrationCycles);
    }
    // The write that powers the converter up never starts a conversion, and start requests during
    // one are ignored.
    if (converting_ || !was_on) {
        return;
    }
    // Tests the updated cr2_, so one write such as 0x005e0001 can select the trigger and start.
    const bool swstart = (value & kSwstart) && (cr2_ & kExttrig) && ((cr2_ >> kExtselShift) & 0x7) == kExtselSwstart;
    if ((value & kSwstart) && !swstart && warn) {
        warn("ADC1: SWSTART written without EXTTRIG set and EXTSEL = SWSTART; no conversion starts");
    }
    if ((cr2_ & kExttrig) && ((cr2_ >> kExtselShift) & 0x7) != kExtselSwstart) {
        fail("ADC1: an external trigger other than SWSTART selected (CR2 " + hex32(cr2_) + "), which is not modelled");
    }
    // "If any other bit in this register apart from ADON is changed at the
    // same time, then conversion is not triggered."
    const bool adon_again = !others_changed && !(value & (kCal | kRstcal | kSwstart));
    if (swstart || adon_again) {
        // Only SWSTART can get here with calibration pending; the ADON path already requires both
        // bits clear.
        if (cr2_ & (kCal | kRstcal)) {
            fail("ADC1: conversion started while calibration runs");
        }
        start_group();
    }
}

uint32_t Adc::read_word(uint32_t offset)
{
    switch (offset) {
    case kSr: return sr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmpr1: return smpr1_;
    case kSmpr2: return smpr2_;
    case kHtr: return htr_;
    case kLtr: return ltr_;
    case kSqr1: return sqr1_;
    case kSqr2: return sqr2_;
    case kSqr3: return sqr3_;
    case kJsqr: return jsqr_;
    case kDr: {
        // Reading has a side effect: EOC goes, and the interrupt request must be dropped with it.
        sr_ &= ~kEoc;
        update_irq();
        return dr_;
    }
    default:
        if (offset >= kJofr1 && offset < kHtr) {
            return jofr_[(offset - kJofr1) / 4];
        }
        if (offset >= kJdr1 && offset < kDr) {
            return jdr_[(offset - kJdr1) / 4];
        }
        unknown_register(offset, "read");
    }
}

void Adc::write_word(uint32_t offset, uint32_t value)
{
    switch (offset) {
    // Writing 1 keeps a flag and writing 0 clears it, so 0x1d clears only EOC and software cannot
    // set flags.
    case kSr: sr_ &= value | ~kSrMask; break;  // rc_w0
    case kCr1: cr1_ = value & kCr1Mask; break;
    case kCr2: write_cr2(value); break;
    case kSmpr1: smpr1_ = value & 0x00ffffff; break;
    case kSmpr2: smpr2_ = value & 0x3fffffff; break;
    case kHtr: htr_ = value & 0xfff; break;
    case kLtr: ltr_ = value & 0xfff; break;
    case kSqr1: sqr1_ = value & 0x00ffffff; break;
    case kSqr2: sqr2_ = value & 0x3fffffff; break;
    case kSqr3: sqr3_ = value & 0x3fffffff; break;
    case kJsqr: jsqr_ = value & 0x003fffff; break;
    case kDr: break;  // read-only
    default:
        if (offset >= kJofr1 && offset < kHtr) {
            jofr_[(offset - kJofr1) / 4] = value & 0xfff;
            break;
        }
        if (offset >= kJdr1 && offset < kDr) {
            break;  // read-only
        }
        unknown_register(offset, "write");
    }
    // A write to SR or CR1 can raise or drop the request, so it is recomputed after every write.
    update_irq();
}

}  // namespace sim
