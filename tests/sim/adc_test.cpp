// ADC1 model: power-up and calibration bits, conversion time from the
// sample time, EOC and its clearing by a DR read, the regular sequence, the
// internal channels and the request line.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/chip/adc.h"
#include "sim/chip/scheduler.h"

namespace sim {
namespace {

// Drives the ADC model only through its registers and checks status, data and interrupt state at
// exact ticks of simulated time. The fixture owns the clocks, interrupt controller and scheduler
// the model works with, and feeds it voltages from an array that a test may change between
// conversions. Time stands still until at() moves it. Tests power the converter up first; after
// that a CR2 write that has ADON set and changes nothing else starts a conversion, so the order of
// the CR2 writes matters.
constexpr uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0c, kSmpr2 = 0x10, kSqr1 = 0x2c, kSqr3 = 0x34,
                   kDr = 0x4c;
constexpr uint32_t kEoc = 1u << 1, kStrt = 1u << 4;
constexpr uint32_t kEocie = 1u << 5, kScan = 1u << 8;
constexpr uint32_t kAdon = 1u << 0, kCont = 1u << 1, kCal = 1u << 2, kRstcal = 1u << 3, kAlign = 1u << 11,
                   kExttrig = 1u << 20, kSwstartSel = 0x7u << 17, kSwstart = 1u << 22, kTsvrefe = 1u << 23;
// A tick is 1/576 of a microsecond, so half an ADC cycle is 24 whole ticks and the x.5-cycle times
// below stay exact.
constexpr Time kAdcCycle = 48;  // 12 MHz

struct FixedClocks : Clocks {
    uint32_t sysclk_hz() const override { return 72'000'000; }
    uint32_t hclk_hz() const override { return 72'000'000; }
    uint32_t pclk1_hz() const override { return 36'000'000; }
    uint32_t pclk2_hz() const override { return 72'000'000; }
    uint32_t adcclk_hz() const override { return 12'000'000; }
};

class AdcTest : public ::testing::Test {
protected:
    AdcTest() : adc(clocks, nvic)
    {
        scheduler.add(adc);
        adc.vdda = [] { return 3.3; };
        // The array covers channels 0 to 15. Volts are looked up at the time of the call, so a
        // test can change them between conversions.
        adc.analog_input = [this](unsigned channel) { return inputs[channel]; };
    }

    // t is absolute: a wait is written as scheduler.now() plus a duration. The scheduler moves
    // first and the ADC is then brought to the same instant.
    void at(Time t)
    {
        scheduler.advance(t);
        adc.advance_to(t);
    }
    uint32_t read(uint32_t offset) { return adc.read(offset, 4); }
    void write(uint32_t offset, uint32_t value) { adc.write(offset, value, 4); }

    // Powers up, waits tSTAB, selects 28.5-cycle sampling everywhere and
    // converts `channel` as the only one of the sequence.
    void power_up(unsigned channel, uint32_t cr2 = 0)
    {
        // Powers up only. Bits passed in cr2 are set here so that a later write of the same value
        // changes nothing and starts a conversion.
        write(kCr2, cr2 | kAdon);
        at(scheduler.now() + microseconds(1));
        write(kSmpr1, 0x006db6db);
        write(kSmpr2, 0x1b6db6db);  // SMPx = 011 everywhere
        write(kSqr3, channel);
    }

    FixedClocks clocks;
    Nvic nvic;
    Scheduler scheduler;
    Adc adc;
    double inputs[16] = {};
};

TEST_F(AdcTest, ConversionTakesSampleTimePlusTwelveAndAHalfCycles)
{
    inputs[3] = 1.0;
    power_up(3);
    // Puts the other channels at 1.5 cycles, so a wrong field would show in the timing: 28.5 +
    // 12.5 = 41 cycles, 1968 ticks.
    write(kSmpr2, 3u << 9);  // channel 3 only: 28.5 cycles
    const Time t0 = scheduler.now();
    write(kCr2, kAdon);  // ADON again: start
    EXPECT_EQ(read(kSr), kStrt);
    at(t0 + 41 * kAdcCycle - 1);
    EXPECT_FALSE(read(kSr) & kEoc);
    at(t0 + 41 * kAdcCycle);
    EXPECT_TRUE(read(kSr) & kEoc);
    EXPECT_EQ(read(kDr), std::lround(1.0 / 3.3 * 4096));
    EXPECT_FALSE(read(kSr) & kEoc) << "reading DR clears EOC";
}

TEST_F(AdcTest, SampleTimeCodes)
{
    // Counted in half cycles to stay whole: code 0 samples for 1.5 cycles (3 halves) and converts
    // for 12.5 (25), so EOC comes after 28 halves, 672 ticks.
    const struct {
        unsigned smp;
        Time half_cycles;
    } cases[] = {{0, 3 + 25}, {1, 15 + 25}, {4, 83 + 25}, {7, 479 + 25}};
    power_up(12);
    for (const auto& c : cases) {
        write(kSmpr1, c.smp << 6);  // channel 12
        const Time t0 = scheduler.now();
        write(kCr2, kAdon);
        at(t0 + c.half_cycles * kAdcCycle / 2 - 1);
        EXPECT_FALSE(read(kSr) & kEoc) << "SMP " << c.smp;
        at(t0 + c.half_cycles * kAdcCycle / 2);
        EXPECT_TRUE(read(kSr) & kEoc) << "SMP " << c.smp;
        // Clears EOC for the next pass, whose first check expects it unset.
        read(kDr);
    }
}

TEST_F(AdcTest, StartsOnlyAsTheManualSays)
{
    power_up(0);
    // The write that powers up does not convert; one that changes another bit with ADON neither.
    write(kCr2, kAdon | kAlign);
    EXPECT_FALSE(read(kSr) & kStrt);
    // SWSTART counts only with EXTTRIG and EXTSEL = SWSTART.
    write(kCr2, kAdon | kAlign | kExttrig | kSwstartSel);
    EXPECT_FALSE(read(kSr) & kStrt);
    write(kCr2, kAdon | kAlign | kExttrig | kSwstartSel | kSwstart);
    EXPECT_TRUE(read(kSr) & kStrt);
    EXPECT_FALSE(read(kCr2) & kSwstart) << "SWSTART clears as the conversion starts";
    // Writes 1 to the other bits, which leaves them alone.
    write(kSr, ~kStrt);
    EXPECT_EQ(read(kSr) & kStrt, 0u) << "flags clear by writing 0";
}

TEST_F(AdcTest, CalibrationBitsClearByHardware)
{
    write(kCr2, kAdon);
    at(microseconds(1));
    const Time t0 = scheduler.now();
    write(kCr2, kAdon | kRstcal);
    EXPECT_TRUE(read(kCr2) & kRstcal);
    at(t0 + Adc::kResetCalibrationCycles * kAdcCycle);
    EXPECT_FALSE(read(kCr2) & kRstcal);
    const Time t1 = scheduler.now();
    // CAL changes in this write, so having ADON set again does not count as a start.
    write(kCr2, kAdon | kCal);
    at(t1 + 83 * kAdcCycle - 1);
    EXPECT_TRUE(read(kCr2) & kCal);
    at(t1 + 83 * kAdcCycle);
    EXPECT_FALSE(read(kCr2) & kCal);
    EXPECT_EQ(read(kCr2), kAdon) << "and the calibration write did not start a conversion";
    EXPECT_FALSE(read(kSr) & kStrt);
}

TEST_F(AdcTest, ResultIsRoundedAndLimited)
{
    // One step is 3.3 / 4096 V, about 0.81 mV. 0.49 of a step rounds to 0 and 0.51 to 1; 3.3 V
    // would give 4096 and is held at 4095.
    const struct {
        double volts;
        uint32_t code;
    } cases[] = {
        {0, 0}, {-0.3, 0}, {1.65, 2048}, {3.3, 4095}, {3.6, 4095}, {3.3 / 4096 * 0.49, 0}, {3.3 / 4096 * 0.51, 1}};
    power_up(5);
    for (const auto& c : cases) {
        inputs[5] = c.volts;
        write(kCr2, kAdon);
        at(scheduler.now() + 41 * kAdcCycle);
        EXPECT_EQ(read(kDr), c.code) << c.volts << " V";
    }
    // ALIGN changes here, so this write starts nothing; the identical one below does.
    write(kCr2, kAdon | kAlign);
    inputs[5] = 1.65;
    write(kCr2, kAdon | kAlign);
    at(scheduler.now() + 41 * kAdcCycle);
    EXPECT_EQ(read(kDr), 2048u << 4) << "left aligned";
}

TEST_F(AdcTest, InternalChannelsNeedTsvrefe)
{
    power_up(17);
    write(kCr2, kAdon);
    at(scheduler.now() + 41 * kAdcCycle);
    EXPECT_EQ(read(kDr), 0u);
    // The first write switches TSVREFE on, the second starts the conversion.
    write(kCr2, kAdon | kTsvrefe);
    write(kCr2, kAdon | kTsvrefe);
    at(scheduler.now() + 41 * kAdcCycle);
    EXPECT_EQ(read(kDr), std::lround(1.20 / 3.3 * 4096));
    write(kSqr3, 16);
    write(kCr2, kAdon | kTsvrefe);
    at(scheduler.now() + 41 * kAdcCycle);
    EXPECT_EQ(read(kDr), std::lround(1.43 / 3.3 * 4096)) << "temperature sensor at 25 °C";
}

TEST_F(AdcTest, ScanConvertsTheSequenceAndSetsEocAtItsEnd)
{
    inputs[1] = 0.5;
    inputs[2] = 2.5;
    power_up(1 | 2u << 5);
    // The length field holds the count less one.
    write(kSqr1, 1u << 20);  // two conversions
    write(kCr1, kScan | kEocie);
    const Time t0 = scheduler.now();
    write(kCr2, kAdon);
    at(t0 + 41 * kAdcCycle);
    EXPECT_FALSE(read(kSr) & kEoc);
    EXPECT_EQ(adc.read(kDr, 4), std::lround(0.5 / 3.3 * 4096)) << "DR holds the first result meanwhile";
    EXPECT_FALSE(nvic.pending(Adc::kIrq));
    at(t0 + 82 * kAdcCycle);
    EXPECT_TRUE(read(kSr) & kEoc);
    EXPECT_TRUE(nvic.pending(Adc::kIrq));
    EXPECT_EQ(read(kDr), std::lround(2.5 / 3.3 * 4096));
}

TEST_F(AdcTest, ContinuousModeRepeatsUntilPoweredDown)
{
    inputs[0] = 1.0;
    power_up(0, kCont);
    write(kCr2, kAdon | kCont);
    const Time t0 = scheduler.now();
    at(t0 + 41 * kAdcCycle);
    EXPECT_TRUE(read(kSr) & kEoc);
    read(kDr);
    // Changed right after the first conversion ends, so the second must deliver 2482 and not the
    // 1241 of 1 V.
    inputs[0] = 2.0;
    at(t0 + 82 * kAdcCycle);
    EXPECT_EQ(read(kDr), std::lround(2.0 / 3.3 * 4096));
    // Clearing ADON must also cancel the repeat that CONT would otherwise keep scheduled.
    write(kCr2, 0);
    EXPECT_EQ(adc.next_event(), kNever);
}

}  // namespace
}  // namespace sim
