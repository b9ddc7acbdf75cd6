// The board's circuit around the chip models: the sense straps as the pins
// read them, the regulators against their set-point formulas, the dividers
// as the ADC measures them, the embedded pull-ups, and the faults.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sim/board/zapgoblin_circuit.h"
#include "sim/chip/error.h"

namespace sim {
namespace {

// CRx nibbles.
constexpr unsigned kAnalog = 0x0, kPull = 0x8, kPushPull = 0x2, kOpenDrain = 0x6;

// Builds the options for one board; each fault is text in the form BoardFault::parse takes, so a
// malformed one throws here, before any circuit exists.
CircuitOptions board(Flavour flavour, char version, std::vector<std::string> faults = {})
{
    CircuitOptions options;
    options.flavour = flavour;
    options.hw_version = version;
    for (const std::string& fault : faults) {
        options.faults.push_back(BoardFault::parse(fault));
    }
    return options;
}

// The fixture's circuit stays null until a test calls make(), so volts() must not be used before
// it. Tests that compare several boards build a fresh chip and a local circuit for each case
// instead, so that no register state carries over.
class CircuitTest : public ::testing::Test {
protected:
    void make(const CircuitOptions& options = CircuitOptions())
    {
        circuit = std::make_unique<ZapGoblinCircuit>(chip, options);
        // The clocks are switched on before release_jtag(), which writes to AFIO: on the STM32 a
        // peripheral needs its clock before it is programmed.
        chip.rcc.write(0x18, 0x3d | 1u << 9, 4);  // AFIO, GPIOA..D, ADC1
        chip.rcc.write(0x1c, 1u << 29, 4);        // DAC
        release_jtag();
    }
    // SWJ_CFG = 010: PA15, PB3 and PB4 become ordinary pins.
    void release_jtag() { chip.afio.write(0x04, 2u << 24, 4); }
    void mode(char port, unsigned pin, unsigned nibble)
    {
        Gpio& gpio = chip.gpio(port);
        const uint32_t offset = pin < 8 ? 0x00 : 0x04;
        // Each port has eight pins per configuration register and four bits per pin: pin 11 is in
        // the register at 0x04, shifted by 12. The read-modify-write below keeps the other seven
        // pins as they were.
        const unsigned shift = 4 * (pin % 8);
        gpio.write(offset, (gpio.read(offset, 4) & ~(0xfu << shift)) | nibble << shift, 4);
    }
    // The low half of this register sets output bits and the high half clears them, so PA6 low
    // writes bit 22. For an input in kPull mode the same bit chooses the pull: high is up, low is
    // down.
    void level(char port, unsigned pin, bool high) { chip.gpio(port).write(0x10, 1u << (pin + (high ? 0 : 16)), 4); }
    void output(char port, unsigned pin, unsigned nibble, bool high)
    {
        // The level is set before the pin becomes an output, so that it never briefly drives the
        // opposite level and switches a regulator or link by accident. In kOpenDrain mode, high
        // only releases the pin.
        level(port, pin, high);
        mode(port, pin, nibble);
    }
    bool read(char port, unsigned pin) { return (chip.gpio(port).read(0x08, 4) >> pin) & 1; }
    void wait(Time duration) { chip.scheduler.advance(chip.now() + duration); }
    double volts(const std::string& net) { return circuit->net(net).volts(); }

    // The DAC channel loaded with `code`, buffered and enabled.
    void dac(unsigned channel, uint32_t code)
    {
        chip.dac.advance_to(chip.now());
        chip.dac.write(channel == 1 ? 0x08 : 0x14, code, 4);
        // The enable bit is ORed in, so loading one channel leaves the other running. The wait
        // then gives the new code time to reach the output.
        chip.dac.write(0x00, chip.dac.read(0x00, 4) | 1u << (channel == 1 ? 0 : 16), 4);
        wait(microseconds(1));
    }
    // One conversion of `channel` (28.5 cycles), as the firmware makes it.
    uint32_t convert(unsigned channel)
    {
        Adc& adc = chip.adc1;
        adc.advance_to(chip.now());
        if (!adc.powered()) {
            adc.write(0x08, 1u << 23 | 1, 4);  // TSVREFE, ADON
            wait(microseconds(1));
        }
        adc.write(0x34, channel, 4);
        // Writing the register back unchanged is what starts the conversion: with ADON already
        // set, another write of it triggers one. The first power-up above therefore has to be a
        // separate write, followed by a wait.
        adc.write(0x08, adc.read(0x08, 4), 4);
        wait(microseconds(10));
        // The result is a raw count relative to the supply, which measure() divides by the count
        // of the internal 1.2 V reference on channel 17. At a 3.3 V supply, 1.6 V on a pin reads
        // about 1985 and the reference about 1489, so with k = 2 the result is 1985 × 2 × 1.2 /
        // 1489, about 3.2 V.
        return adc.read(0x4c, 4);
    }
    // V = raw × k × 1.2 V / raw_ref.
    double measure(unsigned channel, double k) { return convert(channel) * k * 1.2 / convert(17); }

    // Declared before the circuit, so that it is destroyed after it: the circuit is built on a
    // reference to this chip.
    Stm32f103 chip;
    std::unique_ptr<ZapGoblinCircuit> circuit;
};

TEST_F(CircuitTest, FlavourSenseReadsLowOnlyOnTheFullBoard)
{
    for (const Flavour flavour : {Flavour::Full, Flavour::Light}) {
        Stm32f103 fresh;
        ZapGoblinCircuit circuit(fresh, board(flavour, 'A'));
        fresh.rcc.write(0x18, 1u << 4, 4);
        fresh.gpio('C').write(0x10, 1u << 5, 4);  // ODR high: pull-up
        // Only the nibble of PC5 changes, from floating input to input with pull.
        fresh.gpio('C').write(0x00, (0x44444444 & ~(0xfu << 20)) | kPull << 20, 4);
        // The pull-up wins on the light board, while on the full board the circuit outside holds
        // the pin low against it. The same pin is the ADC input for HV in the test of that
        // regulator.
        EXPECT_EQ((fresh.gpio('C').read(0x08, 4) >> 5) & 1, flavour == Flavour::Light ? 1u : 0u);
    }
}

TEST_F(CircuitTest, VersionSenseFloatsOnVersion0AndCarries3VOnVersionA)
{
    // A floating pin follows whichever pull is selected, up then down; a strap carrying a voltage
    // reads high under both. Neither reading alone tells the two versions apart.
    const struct {
        char version;
        bool up, down;
    } cases[] = {{'0', true, false}, {'A', true, true}};
    for (const auto& c : cases) {
        Stm32f103 fresh;
        ZapGoblinCircuit circuit(fresh, board(Flavour::Full, c.version));
        fresh.rcc.write(0x18, 1u << 3, 4);
        Gpio& b = fresh.gpio('B');
        b.write(0x00, 0x44444448, 4);  // PB0 input with pull
        b.write(0x10, 1, 4);
        EXPECT_EQ(b.read(0x08, 4) & 1, c.up) << c.version;
        // This register clears output bits, which turns the pull-up into a pull-down without
        // touching the pin's mode.
        b.write(0x14, 1, 4);
        EXPECT_EQ(b.read(0x08, 4) & 1, c.down) << c.version;
    }
    make(board(Flavour::Full, 'A'));
    mode('B', 0, kAnalog);
    EXPECT_NEAR(measure(8, 1), 3.0, 0.02);
}

TEST_F(CircuitTest, LvFollowsTheSetPointFormula)
{
    make();
    output('A', 6, kPushPull, true);  // regulator on
    EXPECT_NEAR(volts("IO4"), 3.2, 1e-4) << "set-point line released";
    for (const double lv : {0.3, 1.8, 2.5, 3.3, 4.8}) {
        // A higher DAC voltage lowers LV, and 0.8 V leaves it at 3.2 V. For 1.8 V, with k3V3 at
        // 3.3, the code is (1.4 / 3 + 0.8) / 3.3 × 4095, cut to 1571. One code moves LV by about
        // 2.4 mV, so the truncation stays within the 5 mV allowed.
        const double code = std::trunc(((3.2 - lv) * 0.3333333333333333 + 0.8) / circuit::k3V3 * 4095);
        dac(1, static_cast<uint32_t>(code));
        EXPECT_NEAR(volts("IO4"), lv, 0.005) << lv << " V";
        mode('C', 1, kAnalog);
        EXPECT_NEAR(measure(11, 2), lv, 0.01) << "measured " << lv << " V";
    }
    output('A', 6, kPushPull, false);
    EXPECT_GT(volts("IO4"), 0.01) << "the set-point line still reaches LV through the feedback resistors";
    // Clears both channel enables. Until then the DAC still drives the code for the last voltage
    // of the loop, which is why LV was not at zero with the regulator off.
    chip.dac.write(0x00, 0, 4);
    EXPECT_LT(volts("IO4"), 1e-9) << "regulator and DAC off";
    output('B', 4, kOpenDrain, false);
    EXPECT_NEAR(volts("IO4"), circuit::k5V, 0.01) << "linked to 5 V";
    // The regulator only sources current: switched on below the linked 5 V,
    // it lets the link hold LV, and takes over again once the link opens.
    output('A', 6, kPushPull, true);
    EXPECT_NEAR(volts("IO4"), circuit::k5V, 0.01) << "linked to 5 V, regulator on";
    output('B', 4, kOpenDrain, true);
    EXPECT_NEAR(volts("IO4"), 3.2, 1e-4) << "link open, regulator on";
}

TEST_F(CircuitTest, HvFollowsTheSetPointFormula)
{
    make();
    // This enable works the other way round from the LV regulator's: releasing the pin switches HV
    // off, pulling it low switches it on.
    output('A', 7, kOpenDrain, true);
    EXPECT_LT(volts("RS1"), 0.01);
    output('A', 7, kOpenDrain, false);
    EXPECT_NEAR(volts("RS1"), 13.75, 1e-4);
    // For 12 V, with k3V3 at 3.3, the code is (0.175 + 1.25) / 3.3 × 4095, cut to 1768. One code
    // is worth about 8 mV at the output, hence the wider tolerance than for LV.
    const double code = std::trunc(((13.75 - 12) * 0.1 + 1.25) / circuit::k3V3 * 4095);
    dac(2, static_cast<uint32_t>(code));
    EXPECT_NEAR(volts("RS1"), 12, 0.02);
    mode('C', 5, kAnalog);
    EXPECT_NEAR(measure(15, 23.0 / 3), 12, 0.05);
}

TEST_F(CircuitTest, RailsMeasureOffNominalThroughTheirDividers)
{
    make(board(Flavour::Full, 'A', {"rail:3V3=3.0"}));
    mode('B', 1, kAnalog);
    mode('C', 2, kAnalog);
    EXPECT_NEAR(measure(9, 2), circuit::k5V, 0.01);
    // At a 3.0 V supply the halved rail of 1.5 V reads about 2047 and the reference about 1638;
    // 2047 × 2 × 1.2 / 1638 gives 3.0 V again.
    EXPECT_NEAR(measure(12, 2), 3.0, 0.01) << "the reference moves with the rail, the measurement does not";
    EXPECT_TRUE(circuit->net("IO2").floating()) << "outputs off";
    output('B', 3, kOpenDrain, false);
    EXPECT_NEAR(volts("IO2"), circuit::k5V, 1e-6);
    EXPECT_NEAR(volts("IO3"), 3.0, 1e-6);
}

// A rail that never settles (here a voltage the parser would refuse) stops
// the run with a simulator error instead of updating for ever.
TEST_F(CircuitTest, ACircuitThatDoesNotSettleIsASimulatorError)
{
    // The fault is filled in by hand because BoardFault::parse refuses a voltage of nan.
    CircuitOptions options;
    BoardFault sag;
    sag.kind = BoardFault::Kind::Sag;
    sag.first = "3V3";
    sag.volts = std::nan("");
    options.faults.push_back(sag);
    make(options);
    // Building the circuit is outside the expectation, so the fault alone must not throw; the
    // error has to come from one of these steps that switch on the loads.
    EXPECT_THROW(
        {
            output('B', 3, kOpenDrain, false);  // outputs on
            output('A', 6, kPushPull, true);    // LV regulator on
            dac(1, 2000);
        },
        Error);
}

TEST_F(CircuitTest, JtagPinsSwitchNothingUntilReleased)
{
    make();
    chip.afio.write(0x04, 0, 4);  // SWJ_CFG = 000 again: the debug port takes them back
    output('B', 3, kOpenDrain, false);
    output('A', 15, kOpenDrain, false);
    EXPECT_TRUE(circuit->net("IO2").floating()) << "PB3 is JTDO";
    EXPECT_TRUE(read('A', 15)) << "JTDI pulled up";
    // The pins were already configured as low outputs, so releasing them is enough for both to
    // take effect; nothing is written to the GPIO again.
    release_jtag();
    EXPECT_NEAR(volts("IO2"), circuit::k5V, 1e-6);
    EXPECT_FALSE(read('A', 15));
}

TEST_F(CircuitTest, EmbeddedPullUpsFeedFromLv)
{
    make();
    output('B', 4, kOpenDrain, false);  // LV from 5 V
    mode('B', 11, kPull);
    level('B', 11, false);  // pulled down
    EXPECT_FALSE(read('B', 11));
    output('A', 15, kOpenDrain, false);
    EXPECT_TRUE(read('B', 11));
    // The pin's own 40 kΩ pull-down forms a divider with the 2 kΩ pull-up: from 5 V, 5 × 40 / 42
    // leaves about 4.76 V, still a high level.
    EXPECT_NEAR(volts("IO5"), circuit::k5V * 40'000 / 42'000, 0.01);
}

TEST_F(CircuitTest, CutPinNoLongerSeesItsGroup)
{
    for (const bool cut : {false, true}) {
        Stm32f103 fresh;
        ZapGoblinCircuit circuit(
            fresh, board(Flavour::Full, 'A', cut ? std::vector<std::string>{"cut:PB11"} : std::vector<std::string>{}));
        fresh.rcc.write(0x18, 0x3c, 4);
        fresh.gpio('B').write(0x04, 0x44448444, 4);  // PB11 input, pulled down
        fresh.gpio('C').write(0x10, 1u << 8, 4);
        fresh.gpio('C').write(0x04, 0x44444442, 4);  // PC8 drives high
        // PC8 drives the group high against the weak pull-down of PB11. With the pin cut off, only
        // its pull-down is left and it reads low.
        EXPECT_EQ((fresh.gpio('B').read(0x08, 4) >> 11) & 1, cut ? 0u : 1u) << (cut ? "cut" : "intact");
    }
}

TEST_F(CircuitTest, ShortJoinsTwoGroups)
{
    for (const bool shorted : {false, true}) {
        Stm32f103 fresh;
        ZapGoblinCircuit circuit(
            fresh, board(Flavour::Full, 'A',
                         shorted ? std::vector<std::string>{"short:IO5,IO6"} : std::vector<std::string>{}));
        fresh.rcc.write(0x18, 0x3c, 4);
        fresh.gpio('B').write(0x10, 1u << 11, 4);
        fresh.gpio('B').write(0x04, 0x44442448, 4);  // PB10 pulled down, PB11 drives high
        EXPECT_EQ((fresh.gpio('B').read(0x08, 4) >> 10) & 1, shorted ? 1u : 0u) << (shorted ? "short" : "none");
        if (shorted) {
            EXPECT_NEAR(circuit.net("IO6").volts(), circuit.net("IO5").volts(), 0.01);
        }
    }
}

TEST_F(CircuitTest, FaultsParseToTheirKindAndValues)
{
    using Kind = BoardFault::Kind;
    // Fields that a kind does not use are expected at their defaults: empty text, zero or false.
    // One flag serves both on/off and high/low.
    const struct {
        const char* text;
        Kind kind;
        const char* first;
        const char* second;
        double volts;
        bool on;
        uint32_t value;
    } cases[] = {
        {"cut:PB11", Kind::CutPin, "PB11", "", 0, false, 0},
        {"nodrive:PC8", Kind::NoDrive, "PC8", "", 0, false, 0},
        {"short:IO5,RS2", Kind::Short, "IO5", "RS2", 0, false, 0},
        {"rail:3V3=2.95", Kind::Rail, "3V3", "", 2.95, false, 0},
        {"rail:HV=20", Kind::Rail, "HV", "", 20, false, 0},
        {"sag:5V=3.8", Kind::Sag, "5V", "", 3.8, false, 0},
        {"stuck:PULLUP=on", Kind::Stuck, "PULLUP", "", 0, true, 0},
        {"stuck:LINK=off", Kind::Stuck, "LINK", "", 0, false, 0},
        {"hold:IO7=high", Kind::Hold, "IO7", "", 0, true, 0},
        {"hold:RS1=low", Kind::Hold, "RS1", "", 0, false, 0},
        {"idcode:0x10016410", Kind::Idcode, "", "", 0, false, 0x10016410},
        {"flash-size:0xffff", Kind::FlashSize, "", "", 0, false, 0xffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const BoardFault fault = BoardFault::parse(c.text);
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.first, c.first);
        EXPECT_EQ(fault.second, c.second);
        EXPECT_DOUBLE_EQ(fault.volts, c.volts);
        EXPECT_EQ(fault.on, c.on);
        EXPECT_EQ(fault.value, c.value);
    }
}

TEST_F(CircuitTest, FaultSyntax)
{
    // The refused entries cover pin numbers above 15, a net where a pin is due, missing parts,
    // unknown rails and kinds, and voltages that are negative, not finite or too large for a
    // double.
    const struct {
        const char* text;
        bool good;
    } cases[] = {{"cut:PB11", true},      {"cut:PD2", true},       {"cut:PB16", false},   {"cut:IO5", false},
                 {"short:IO5,IO6", true}, {"short:IO5", false},    {"short:,IO6", false}, {"rail:5V=4.2", true},
                 {"rail:HV=20", true},    {"rail:5V", false},      {"rail:12V=1", false}, {"rail:5V=x", false},
                 {"rail:5V=nan", false},  {"open:IO5", false},     {"sag:3V3=3.0", true}, {"sag:3V3=nan", false},
                 {"sag:5V=inf", false},   {"sag:5V=1e400", false}, {"sag:5V=-1", false},  {"sag:LV=3", false},
                 {"nodrive:IO5", false},  {"nodrive:PB", false}};
    for (const auto& c : cases) {
        if (c.good) {
            EXPECT_NO_THROW(BoardFault::parse(c.text)) << c.text;
        } else {
            EXPECT_THROW(BoardFault::parse(c.text), std::runtime_error) << c.text;
        }
    }
    // These two faults are well formed, so parsing accepts them; only the circuit's constructor,
    // which knows the nets of the chosen flavour, can refuse them, and it does so with a simulator
    // error.
    EXPECT_THROW(ZapGoblinCircuit(chip, board(Flavour::Full, 'A', {"cut:PB9"})), Error) << "PB9 is on no net";
    EXPECT_THROW(ZapGoblinCircuit(chip, board(Flavour::Light, 'A', {"short:IO5,RS2"})), Error)
        << "the light board has no RS/CAN connector";
}

}  // namespace
}  // namespace sim
