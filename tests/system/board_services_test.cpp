// Board services on the chip alone: the test plays the board, giving the
// sense pins their levels and the ADC channels their voltages, and looks at
// what the pins, the DAC and TIM1 do.
#include <array>
#include <cmath>
#include <optional>
#include <ostream>

#include "chip_fixture.h"
#include "global.h"
#include "hal/cortex.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "hal/timer.h"
#include "lib/zapgoblin_global.h"

namespace {

using sim::PinFunction;

// With VDDA at 3.2768 V the internal reference (1.20 V) converts to exactly
// 1500 and every voltage below to a whole code: measurements come out exact.
constexpr double kExactVdda = 3.2768;

// The hooks set up here read the members vdda and volts at each conversion, so a test that changes
// either in mid-run sees it from the next conversion on. ChipTest supplies the simulated chip.
class BoardServicesTest : public ChipTest {
protected:
    void SetUp() override
    {
        // The expected pulse lengths further down are worked out from 72 MHz, so the clock has to
        // be set before the timer is used.
        rcc_clock_setup_in_hse_8mhz_out_72mhz();
        // Both are globals of the firmware and outlive the fixture, so they are put back to the
        // light board and '0' here and again in TearDown.
        zg::zapgoblin_full = false;
        zg::zapgoblin_version = '0';
        chip.adc1.vdda = [this] { return vdda; };
        chip.dac.vdda = [this] { return vdda; };
        chip.adc1.analog_input = [this](unsigned channel) {
            // The count lets a test prove that a call measured nothing, not just that it returned
            // the right value.
            conversions[channel]++;
            return volts[channel];
        };
    }
    void TearDown() override
    {
        zg::zapgoblin_full = false;
        zg::zapgoblin_version = '0';
    }

    // The full board pulls its flavour sense (PC5) low.
    void setup(bool full)
    {
        // The sense level has to be there before zapgoblin_setup(), which reads the flavour once
        // and stores it in zapgoblin_full.
        if (full) {
            chip.gpio('C').set_input(5, false);
        }
        zg::zapgoblin_setup();
        // Start-up may convert channels itself; clearing the counts leaves only the conversions
        // made by the test.
        conversions.fill(0);
    }

    PinFunction function(char port, unsigned pin) { return chip.gpio(port).config(pin).function; }
    // Reads the output latch, not the level on the pin: an open-drain output with its latch high
    // drives nothing.
    bool odr(char port, unsigned pin) { return (chip.gpio(port).odr() >> pin) & 1; }

    // One step of the 12-bit converter is then 3.2768 V / 4096 = 0.8 mV, and 1.2 V / 0.8 mV gives
    // the 1500.
    double vdda = kExactVdda;
    std::array<double, 16> volts{};
    std::array<int, 16> conversions{};
};

// --- Identity ---

struct IdentityCase {
    bool full;
    std::optional<double> version_sense;  // nothing: the pin floats
    char version;
};

// GoogleTest finds this overload through the argument's type and names a failing case with it;
// otherwise it would print the struct as raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << (c.full ? "full" : "light") << ", sense ";
    if (c.version_sense) {
        *os << *c.version_sense << " V";
    } else {
        *os << "floating";
    }
}

class IdentityTest : public BoardServicesTest, public testing::WithParamInterface<IdentityCase> {};

// Setting both sense pins comes before zapgoblin_setup(), so this test calls that function
// directly and not the fixture's setup(), which would clear the conversion count checked at the
// end.
TEST_P(IdentityTest, FlavourAndVersionFromTheSensePins)
{
    const IdentityCase& c = GetParam();
    volts[8] = c.version_sense.value_or(0);
    if (c.full) {
        chip.gpio('C').set_input(5, false);
    }
    // A driven pin reads high in each such case, even at 1.5 V, so these cases differ only in the
    // measured voltage. With the pin left floating, no conversion may happen.
    if (c.version_sense) {
        chip.gpio('B').set_input(0, true);
    }
    zg::zapgoblin_setup();
    EXPECT_EQ(zg::zapgoblin_full, c.full);
    EXPECT_EQ(zg::zapgoblin_version, c.version);
    // A floating sense pin is recognised without a measurement.
    EXPECT_EQ(conversions[8], c.version_sense ? 1 : 0);
}

// The values close in on the window for 'A': 2.9 V and 3.0 V lie inside, 2.8 V and 3.2 V outside.
// A voltage outside gives '0', the same as a floating pin, and the flavour has no influence on the
// version.
INSTANTIATE_TEST_SUITE_P(SensePins, IdentityTest,
                         testing::Values(IdentityCase{false, std::nullopt, '0'}, IdentityCase{true, std::nullopt, '0'},
                                         IdentityCase{false, 3.0, 'A'}, IdentityCase{true, 3.0, 'A'},
                                         IdentityCase{false, 2.9, 'A'}, IdentityCase{false, 2.8, '0'},
                                         IdentityCase{false, 3.2, '0'}, IdentityCase{false, 1.5, '0'}));

// --- Safe state ---

struct PinCase {
    char port;
    unsigned pin;
    PinFunction function;
    // Compared for outputs only; in the rows of inputs the false is a filler.
    bool level;  // ODR of outputs
};

// The safe state, and the analog and LED pins as start-up leaves them.
const PinCase kSafeState[] = {
    {'B', 3, PinFunction::OpenDrainOutput, true},  {'B', 4, PinFunction::OpenDrainOutput, true},
    {'A', 6, PinFunction::PushPullOutput, false},  {'A', 7, PinFunction::OpenDrainOutput, true},
    {'A', 15, PinFunction::OpenDrainOutput, true}, {'A', 4, PinFunction::AnalogInput, false},
    {'A', 5, PinFunction::AnalogInput, false},     {'A', 8, PinFunction::FloatingInput, false},
    {'B', 0, PinFunction::AnalogInput, false},     {'B', 1, PinFunction::AnalogInput, false},
    {'C', 1, PinFunction::AnalogInput, false},     {'C', 2, PinFunction::AnalogInput, false},
    {'C', 5, PinFunction::AnalogInput, false},     {'B', 12, PinFunction::FloatingInput, false},
    {'D', 2, PinFunction::FloatingInput, false},   {'B', 13, PinFunction::FloatingInput, false},
    {'C', 11, PinFunction::FloatingInput, false},  {'B', 11, PinFunction::FloatingInput, false},
    {'C', 8, PinFunction::FloatingInput, false},   {'B', 15, PinFunction::FloatingInput, false},
    {'C', 12, PinFunction::FloatingInput, false},  {'B', 10, PinFunction::FloatingInput, false},
    {'C', 9, PinFunction::FloatingInput, false},   {'C', 6, PinFunction::FloatingInput, false},
    {'B', 14, PinFunction::FloatingInput, false},  {'C', 10, PinFunction::FloatingInput, false},
};
// Used in two ways: the full board must match the rows completely, while on the light board only
// port and pin count and each pin must still float. PA0 to PA3 float on both, so the last four
// rows are the ones that tell the boards apart.
const PinCase kSafeStateFull[] = {
    {'A', 0, PinFunction::FloatingInput, false},   {'A', 1, PinFunction::FloatingInput, false},
    {'A', 2, PinFunction::FloatingInput, false},   {'A', 3, PinFunction::FloatingInput, false},
    {'B', 5, PinFunction::OpenDrainOutput, true},  {'C', 15, PinFunction::PushPullOutput, false},
    {'C', 13, PinFunction::OpenDrainOutput, true}, {'C', 14, PinFunction::PushPullOutput, false},
};

// Works only inside a test of this fixture, as it calls function() and odr() and uses chip. Being
// a macro, it reports a failure at the line of the test that uses it, and the message names the
// pin, such as PB3.
#define EXPECT_PINS(table)                                                                                             \
    for (const PinCase& p : table) {                                                                                   \
        EXPECT_EQ(function(p.port, p.pin), p.function) << "P" << p.port << p.pin;                                      \
        if (chip.gpio(p.port).config(p.pin).output()) {                                                                \
            EXPECT_EQ(chip.gpio(p.port).config(p.pin).speed_mhz, 2u) << "P" << p.port << p.pin;                        \
            EXPECT_EQ(odr(p.port, p.pin), p.level) << "P" << p.port << p.pin;                                          \
        }                                                                                                              \
    }

TEST_F(BoardServicesTest, StartUpLeavesEveryPinSafeOnTheFullBoard)
{
    setup(true);
    EXPECT_PINS(kSafeState);
    EXPECT_PINS(kSafeStateFull);
    EXPECT_EQ(chip.afio.swj_cfg(), 2u);  // JTAG off, serial-wire debug on: PA15, PB3, PB4 free
}

TEST_F(BoardServicesTest, LightBoardLeavesTheFullOnlyPinsAlone)
{
    setup(false);
    EXPECT_PINS(kSafeState);
    for (const PinCase& p : kSafeStateFull) {
        EXPECT_EQ(function(p.port, p.pin), PinFunction::FloatingInput) << "P" << p.port << p.pin;
    }
}

TEST_F(BoardServicesTest, SafeStateSwitchesEverythingOffAgain)
{
    // The 3.3 V rail is measured through a divider by two, so 1.65 V on channel 12 means 3.3 V.
    volts[12] = 1.65;
    setup(true);
    zg::zapgoblin_vout_switch(true);
    // The two calls leave different things to undo: 3.3 V starts the regulator and its DAC
    // channel, then 5.0 V closes the link on top of it, with the regulator still on.
    zg::zapgoblin_lv_set(3.3f);
    zg::zapgoblin_lv_set(5.0f);
    zg::zapgoblin_hv_set(12.0f);
    zg::zapgoblin_embedded_pullup(true);
    // PB10 and PB11 are handed to a peripheral, as a bus in use would leave them; the table
    // expects both to float again.
    for (unsigned pin : {10u, 11u}) {
        gpio_set_mode(GPIOB, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_ALTFN_OPENDRAIN, static_cast<uint16_t>(1u << pin));
    }
    // PC14 is an output in the safe state too, so what this adds is the high latch, which has to
    // go back to low.
    gpio_set_mode(GPIOC, GPIO_MODE_OUTPUT_2_MHZ, GPIO_CNF_OUTPUT_PUSHPULL, GPIO14);
    gpio_set(GPIOC, GPIO14);

    zg::zapgoblin_safe_state();
    EXPECT_PINS(kSafeState);
    EXPECT_PINS(kSafeStateFull);
}

// --- Measurement ---

TEST_F(BoardServicesTest, ChannelsAreScaledByTheirDividersAgainstTheReference)
{
    setup(false);
    volts.fill(1.2);  // every channel converts to the reference's code
    // With equal codes the result is 1.2 V times the channel's divider: 1 for channel 8, 2 for
    // channels 9, 11 and 12, and 9.2 / 1.2, about 7.67, for channel 15.
    const struct {
        uint8_t channel;
        float volts;
    } cases[] = {{8, 1.2f}, {9, 2.4f}, {11, 2.4f}, {12, 2.4f}, {15, 9.2f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(zg::zapgoblin_vreg_get(c.channel), c.volts) << "channel " << int{c.channel};
    }
    // The supply the ADC runs on cancels out.
    vdda = 3.0;
    // Expected is 2.0 V times 2, whatever the supply. At 3.0 V the codes are no longer whole (2.0
    // V falls at 2730.67), hence the tolerance.
    volts[9] = 2.0;
    EXPECT_NEAR(zg::zapgoblin_vreg_get(9), 4.0, 0.005);

    // Numbers within the converter's range, such as 0 or 7, must be refused just like 255: only
    // the five channels above have a divider.
    conversions.fill(0);
    for (uint8_t channel : {0, 7, 10, 13, 14, 16, 17, 255}) {
        EXPECT_TRUE(std::isnan(zg::zapgoblin_vreg_get(channel))) << "channel " << int{channel};
    }
    EXPECT_EQ(conversions, (std::array<int, 16>{})) << "invalid channels must not convert";
}

// --- Rails ---

class RailTest : public BoardServicesTest {
protected:
    void SetUp() override
    {
        // The base comes first because it installs the hooks. The supply then has to agree with
        // channel 12: 2 x 1.65 V = 3.3 V, which is also the reference that turns a DAC code into
        // volts.
        BoardServicesTest::SetUp();
        vdda = 3.3;
        volts[9] = 2.5;    // 5 V rail
        volts[12] = 1.65;  // 3.3 V rail, the DAC's reference
    }
};

// The DAC works against the rail: a higher request needs a lower voltage. 3.2 V gives 0.8 V, and
// 4.85 V gives 0.8 - 1.65 / 3 = 0.25 V. The steps run on one board without a reset, so their order
// matters: the 5.0 V step expects the 0.8 V left by the 3.2 V step before it.
TEST_F(RailTest, LvRegulatorSetPointLinkAndOff)
{
    setup(false);
    const struct {
        float request;
        bool regulator;                   // PA6 high
        bool linked;                      // PB4 low
        std::optional<double> set_point;  // DAC channel 1 output, when enabled
    } steps[] = {
        {3.3f, true, false, 0.8 + (3.2 - 3.3) / 3},
        {0.31f, true, false, 0.8 + (3.2 - 0.31) / 3},
        {4.85f, true, false, 0.8 + (3.2 - 4.85) / 3},
        {3.2f, true, false, 0.8},
        // Linked to 5 V: the regulator keeps its previous set-point.
        {5.0f, true, true, 0.8},
        {0.0f, false, false, std::nullopt},
        {0.29f, false, false, std::nullopt},
        // Compared in double, 0.3f lies just above 0.3.
        {0.3f, true, false, 0.8 + (3.2 - 0.3) / 3},
    };
    for (const auto& s : steps) {
        zg::zapgoblin_lv_set(s.request);
        EXPECT_EQ(odr('A', 6), s.regulator) << s.request;
        EXPECT_EQ(!odr('B', 4), s.linked) << s.request;
        EXPECT_EQ(chip.dac.enabled(1), s.set_point.has_value()) << s.request;
        if (s.set_point) {
            // One DAC step is 3.3 V / 4096, about 0.8 mV, so the tolerance allows for rounding of
            // a step or two.
            EXPECT_NEAR(chip.dac.output_volts(1), *s.set_point, 0.002) << s.request;
        }
    }
}

TEST_F(RailTest, LvNotANumberOpensTheLinkAndEnablesNothing)
{
    setup(false);
    // Starts from the linked state, where PB4 is low, PA6 high and the DAC channel enabled. The
    // checks below therefore show that NaN, which fails each comparison with a limit, undoes all
    // three.
    zg::zapgoblin_lv_set(5.0f);
    EXPECT_TRUE(std::isnan(zg::zapgoblin_lv_set(std::nanf(""))));
    EXPECT_TRUE(odr('B', 4));
    EXPECT_FALSE(odr('A', 6));
    EXPECT_FALSE(chip.dac.enabled(1));
}

// The set-point is inverted here too: 12 V needs 1.25 + 1.75 / 10 = 1.425 V. A request of 30 V is
// held at 24 V, which gives 0.225 V. PA7 is active low, so a low latch means the regulator is on.
TEST_F(RailTest, HvRegulatorSetPointClampAndOff)
{
    setup(true);
    const struct {
        float request;
        std::optional<double> set_point;  // DAC channel 2 output while the regulator is on
    } steps[] = {
        {12.0f, 1.25 + (13.75 - 12.0) / 10},
        {30.0f, 1.25 + (13.75 - 24.0) / 10},
        {3.295f, 1.25 + (13.75 - 3.295) / 10},
        {3.289f, std::nullopt},
        // Compared in double, 3.29f lies just below 3.29.
        {3.29f, std::nullopt},
        {0.0f, std::nullopt},
    };
    for (const auto& s : steps) {
        zg::zapgoblin_hv_set(s.request);
        EXPECT_EQ(!odr('A', 7), s.set_point.has_value()) << s.request;
        EXPECT_EQ(chip.dac.enabled(2), s.set_point.has_value()) << s.request;
        if (s.set_point) {
            EXPECT_NEAR(chip.dac.output_volts(2), *s.set_point, 0.002) << s.request;
        }
    }
    // The last step left the regulator off, so this shows that NaN does not switch it on.
    EXPECT_TRUE(std::isnan(zg::zapgoblin_hv_set(std::nanf(""))));
    EXPECT_TRUE(odr('A', 7));
}

TEST_F(RailTest, HvOnTheLightBoardTouchesNothing)
{
    setup(false);
    EXPECT_TRUE(std::isnan(zg::zapgoblin_hv_set(12.0f)));
    EXPECT_TRUE(odr('A', 7));
    EXPECT_FALSE(chip.dac.enabled(2));
}

// The values bracket the limits: 4.05 V and 5.45 V pass on the 5 V rail, 3.95 V and 5.55 V do not;
// on the 3.3 V rail 3.05 V and 3.55 V pass, 2.95 V and 3.65 V do not.
TEST_F(RailTest, OutputsReportWhetherBothRailsAreInTheirWindows)
{
    setup(false);
    const struct {
        double rail_5v, rail_3v3;
        bool ok;
    } cases[] = {
        {5.0, 3.3, true},   {4.05, 3.05, true}, {5.45, 3.55, true}, {3.95, 3.3, false},
        {5.55, 3.3, false}, {5.0, 2.95, false}, {5.0, 3.65, false},
    };
    for (const auto& c : cases) {
        volts[9] = c.rail_5v / 2;
        volts[12] = c.rail_3v3 / 2;
        EXPECT_EQ(zg::zapgoblin_vout_switch(true), c.ok) << c.rail_5v << " " << c.rail_3v3;
        // The return value is only a report: PB3 goes low and the outputs are on even when a rail
        // is outside its window.
        EXPECT_FALSE(odr('B', 3));
    }
    zg::zapgoblin_vout_switch(false);
    EXPECT_TRUE(odr('B', 3));
}

// --- LEDs ---

enum class Led { Off, Blue, Red, Alternating, Other };

class LedTest : public BoardServicesTest {
protected:
    // One pin serves both colours: PA8 high lights blue, low lights red, floating lights neither.
    // Handed to TIM1 it alternates, but only while the timer counts; with the timer stopped the
    // answer is Other.
    Led led()
    {
        switch (function('A', 8)) {
        case PinFunction::FloatingInput: return Led::Off;
        case PinFunction::PushPullOutput: return odr('A', 8) ? Led::Blue : Led::Red;
        case PinFunction::AlternatePushPull: return chip.tim1.running() ? Led::Alternating : Led::Other;
        default: return Led::Other;
        }
    }
    // Sleeps from interrupt to interrupt while the LED shows `state`;
    // returns for how many milliseconds it did.
    double ms_while(Led state)
    {
        const sim::Time start = chip.now();
        // The LED is looked at once per wake-up. Returns about 0 if it shows something else on
        // entry, and the limit of one simulated second ends the wait for a state that never
        // changes.
        while (led() == state && chip.now() - start < sim::seconds(1)) {
            __WFI();
        }
        return sim::to_seconds(chip.now() - start) * 1000;
    }
};

// 100 updates of 22 counts at 72 MHz / 3296.
constexpr double kPulse100Ms = 100 * 22 * 3296 / 72e3;

TEST_F(LedTest, BluePulseLastsItsUpdatePeriodsThenThePinFloats)
{
    setup(false);
    // The first run loads the prescaler at its first update event.
    zg::zapgoblin_led_blue_pulse(100);
    ms_while(Led::Blue);
    // The second round shows that a pulse can be started again after the timer has stopped.
    for (int pulse = 0; pulse < 2; ++pulse) {
        zg::zapgoblin_led_blue_pulse(100);
        EXPECT_EQ(led(), Led::Blue);
        // 100 x 22 x 3296 / 72000 is about 100.71 ms, and one update lasts about 1.007 ms, so a
        // pulse one update too long or too short fails.
        EXPECT_NEAR(ms_while(Led::Blue), kPulse100Ms, 0.05);
        EXPECT_EQ(led(), Led::Off);
        EXPECT_FALSE(chip.tim1.running());
        EXPECT_EQ(zg::zapgoblin_global_led_blue_timeout, 0u);
        EXPECT_FALSE(zg::zapgoblin_global_led_blue_timer);
    }
}

TEST_F(LedTest, BluePulseOverSteadyRedShowsBothThenRed)
{
    setup(false);
    // A pulse of one update gets the prescaler loaded, so that the pulse timed below has its full
    // length from the start.
    zg::zapgoblin_led_blue_pulse(1);
    ms_while(Led::Blue);
    zg::zapgoblin_led_red_on();
    EXPECT_EQ(led(), Led::Red);
    zg::zapgoblin_led_blue_pulse(100);
    EXPECT_EQ(led(), Led::Alternating);
    EXPECT_NEAR(ms_while(Led::Alternating), kPulse100Ms, 0.05);
    EXPECT_EQ(led(), Led::Red);
    EXPECT_FALSE(chip.tim1.running());
}

// The test holds the control lines at the levels the board would resolve.
TEST_F(LedTest, PowerIndicationFollowsTheControlLines)
{
    // Each line is active alone in one row: PB3, PB4 and PA7 when low, PA6 when high. The rows
    // that expect Off after a Red also show that the indication is switched off again.
    const struct {
        bool full;
        bool vout, link, lv_enable, hv_enable;  // levels read back: PB3, PB4, PA6, PA7
        Led led;
    } cases[] = {
        {false, true, true, false, true, Led::Off},  {false, false, true, false, true, Led::Red},
        {false, true, false, false, true, Led::Red}, {false, true, true, true, true, Led::Red},
        {false, true, true, false, false, Led::Off},  // no HV rail on the light board
        {true, true, true, false, true, Led::Off},   {true, true, true, false, false, Led::Red},
    };
    setup(false);
    for (const auto& c : cases) {
        // Set directly, without a new start-up, so the same levels can be tried with both
        // flavours: PA7 low counts only when this is true.
        zg::zapgoblin_full = c.full;
        chip.gpio('B').set_input(3, c.vout);
        chip.gpio('B').set_input(4, c.link);
        chip.gpio('A').set_input(6, c.lv_enable);
        chip.gpio('A').set_input(7, c.hv_enable);
        zg::zapgoblin_global_power_led_update();
        EXPECT_EQ(led(), c.led) << (c.full ? "full" : "light") << " PB3 " << c.vout << " PB4 " << c.link << " PA6 "
                                << c.lv_enable << " PA7 " << c.hv_enable;
    }
}

TEST_F(LedTest, BlinkWithPeriodZeroLightsOneSteadily)
{
    setup(false);
    const struct {
        double duty;
        Led led;
    } cases[] = {{0.5, Led::Blue}, {1.0, Led::Blue}, {0.49, Led::Red}, {0.0, Led::Red}};
    for (const auto& c : cases) {
        // Without this, the second blue case would pass on the light left by the first, even if
        // the call did nothing.
        zg::zapgoblin_leds_off();
        zg::zapgoblin_leds_blink(0, c.duty);
        EXPECT_EQ(led(), c.led) << c.duty;
    }
}

TEST_F(LedTest, BlinkOutOfRangeChangesNothing)
{
    setup(false);
    // 50 updates last about 50.4 ms, and the five cases below sleep 5 ms each, so about 25 ms must
    // be left at the end. This is also the timer's first run, whose first update can come early;
    // the 2 ms of tolerance cover that.
    zg::zapgoblin_led_blue_pulse(50);
    const uint32_t arr = TIM_ARR(TIM1);
    const struct {
        double period, duty;
    } cases[] = {{7, 0.5}, {6.01, 0.5}, {-0.1, 0.5}, {1, 1.5}, {1, -0.1}};
    // Each case has one bad value beside a valid one, so the period and the duty are each shown to
    // be checked on their own.
    for (const auto& c : cases) {
        zg::zapgoblin_leds_blink(c.period, c.duty);
        // What the timer does shows only as it counts: let some updates pass.
        zg::sleep_ms(5);
        EXPECT_EQ(led(), Led::Blue) << c.period << " " << c.duty;
        EXPECT_EQ(function('A', 8), PinFunction::PushPullOutput) << c.period << " " << c.duty;
        EXPECT_TRUE(zg::zapgoblin_global_led_blue_timer) << "the pulse keeps running";
        EXPECT_EQ(TIM_ARR(TIM1), arr);
    }
    // The pulse ends on time, 50 updates after it started.
    EXPECT_NEAR(ms_while(Led::Blue), kPulse100Ms / 2 - 25, 2);
    EXPECT_EQ(led(), Led::Off);
}

TEST_F(LedTest, BlinkAlternatesWithItsPeriodAndDuty)
{
    setup(false);
    zg::zapgoblin_led_blue_pulse(100);
    zg::zapgoblin_leds_blink(0.5, 0.25);  // ends the pulse
    EXPECT_FALSE(zg::zapgoblin_global_led_blue_timer);
    // The counter runs from 0 to 5461, which is 5462 counts; a quarter of that is 1365.5, cut to
    // 1365.
    EXPECT_EQ(TIM_ARR(TIM1), 5461u);
    EXPECT_EQ(TIM_CCR1(TIM1), 1365u);
    // Sampled every millisecond for 900 ms: periods of 5462 counts (about
    // 250 ms), blue for the first quarter of each.
    int blue_ms = 0;
    int changes = 0;
    // The cycle begins with blue, so starting from true keeps the first sample from counting as a
    // change.
    bool last = true;
    for (int ms = 0; ms < 900; ++ms) {
        // Reads what the pin drives, as the timer and not the output latch controls it now.
        const bool blue = chip.gpio('A').drive(8) == sim::PinDrive::High;
        blue_ms += blue;
        changes += blue != last;
        last = blue;
        zg::sleep_ms(1);
    }
    // 900 ms hold three full periods and the start of a fourth, so blue shows four times for 62.5
    // ms, 250 ms in all.
    EXPECT_NEAR(blue_ms, 250, 4);
    // Red begins four times, near 62, 312, 562 and 812 ms, and blue returns three times, near 250,
    // 500 and 750 ms.
    EXPECT_EQ(changes, 7);
    EXPECT_EQ(function('A', 8), PinFunction::AlternatePushPull);
}

}  // namespace
